#include "menu/dialog.h"

#include <sys/stat.h>

#include "cipher/format_constants.h"
#include "files/output_rules.h"
#include "menu/failure_policy.h"
#include "terminal/console.h"
#include "terminal/key_codes.h"

namespace quillmar {

namespace {

// Shown below a name field while it is full; the field rings the bell at further keys.
constexpr std::string_view NameLimitNote = "(A name holds at most 126 characters.)";
// One row below the dialog for each file a killed run left beside the output's name and that
// opening the output removed; the name is cut to fit the row.
constexpr std::string_view LeftoverNote = "Removed leftover ";
constexpr std::size_t RowWidth = 79;

void openBothFiles(Console& console, OperationRequest& request) {
    // An input that cannot be opened must not cost an existing file of the output's name.
    if (!request.inputFile.open(request.inputName)) {
        failWithMessage(console, "ERROR:FILE NOT FOUND!", false);
    }
    struct stat input {};
    (void)::fstat(request.inputFile.descriptor(), &input);
    const mode_t newFileMode = newOutputMode(input);
    // A FIFO with no reader keeps the open waiting: a signal ends the wait, and a break request
    // then ends the program. One that stops reading later is the operation's to serve.
    for (;;) {
        const FileOutcome opened =
            request.outputFile.open(request.outputName, newFileMode, UnfinishedNewOutput::Keep);
        if (opened) {
            break;
        }
        if (opened.code != EINTR) {
            failWithMessage(console, "ERROR:FILE NOT FOUND!", false);
        }
        console.serviceBreak();
    }
    for (const std::string& path : request.outputFile.removedLeftovers()) {
        const std::string base = path.substr(path.rfind('/') + 1);
        console.writeLine((std::string(LeftoverNote) + base).substr(0, RowWidth));
    }
}

}  // namespace

std::optional<DialogFailure> failedCheck(const DialogEntries& entries, DialogStep reached,
                                         bool namesOneFile) {
    const auto due = [reached](DialogStep step) { return reached >= step; };
    if (entries.inputName.empty()) {
        return DialogFailure{"ERROR:INVALID FILE NAME", true};
    }
    if (due(DialogStep::OutputName) && entries.outputName.empty()) {
        return DialogFailure{"ERROR:INVALID FILE NAME", true};
    }
    if (due(DialogStep::Password) && entries.password.empty()) {
        return DialogFailure{"ERROR:INVALID PASSWORD", true};
    }
    if (!due(DialogStep::PasswordAgain)) {
        return std::nullopt;
    }
    // Two names for one file count as equal: replacing the output would lose the input.
    if (entries.inputName == entries.outputName || namesOneFile) {
        return DialogFailure{"ERROR:INPUTFILE=OUTPUTFILE", false};
    }
    // An empty re-entry is not checked on its own: it differs from the password.
    if (entries.password != entries.passwordAgain) {
        return DialogFailure{"ERROR:PASSWORDS NOT MATCHING!", false};
    }
    return std::nullopt;
}

void readMaskedPassword(Console& console, SecretBuffer& target, int column, int row) {
    console.readMaskedLine(target, {column, row, FieldBlankWidth, MaxPasswordLength});
}

void wipePasswords(OperationRequest& request) {
    request.password.clear();
    request.passwordAgain.clear();
}

void abandonOperation(OperationRequest& request) {
    wipePasswords(request);
    request.outputFile.discard();
    (void)request.inputFile.close();
}

void runOperationDialog(Console& console, OperationRequest& request) {
    const auto checkAfter = [&console, &request](DialogStep step) {
        const DialogEntries entries{request.inputName, request.outputName, request.password.view(),
                                    request.passwordAgain.view()};
        const bool oneFile = step == DialogStep::PasswordAgain &&
                             namesSameFile(request.inputName, request.outputName);
        if (const auto failure = failedCheck(entries, step, oneFile)) {
            failWithMessage(console, failure->message, failure->blankLineFirst);
        }
    };
    console.setForeground(15);
    console.setBackground(0);

    console.moveCursor(1, 9);
    console.writeText("Inputfile:");
    request.inputName = console.readLine(NameLimitNote);
    checkAfter(DialogStep::InputName);

    console.writeText("Outputfile:");
    request.outputName = console.readLine(NameLimitNote);
    checkAfter(DialogStep::OutputName);

    console.writeText("Password:");
    readMaskedPassword(console, request.password, 10, 11);
    console.writeLine();
    checkAfter(DialogStep::Password);

    console.writeText("Re-enter password:");
    readMaskedPassword(console, request.passwordAgain, 19, 12);
    console.writeLine();
    checkAfter(DialogStep::PasswordAgain);

    openBothFiles(console, request);
}

}  // namespace quillmar
