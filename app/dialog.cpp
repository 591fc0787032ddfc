#include "app/dialog.h"

#include <string.h>

#include "app/fail_with_message.h"
#include "cipher/format_constants.h"
#include "terminal/console.h"
#include "terminal/io_check.h"
#include "terminal/key_codes.h"

namespace quillmar {

namespace {

// Shown below a name field while it is full; the field rings the bell at further keys.
constexpr std::string_view NameLimitNote = "(A name holds at most 126 characters.)";

void wipe(std::string& secret) {
    // The whole allocation, not just the live characters: earlier, longer contents stay there.
    explicit_bzero(secret.data(), secret.capacity());
    secret.clear();
}

void openBothFiles(OperationRequest& request) {
    bindFile(request.inputFile, request.inputName);
    bindFile(request.outputFile, request.outputName);
    openForReading(request.inputFile);
    // An input that cannot be opened must not cost an existing file of the output's name.
    if (takePendingIo() != 0) {
        failWithMessage("ERROR:FILE NOT FOUND!", false);
    }
    createForWriting(request.outputFile);
    if (takePendingIo() != 0) {
        failWithMessage("ERROR:FILE NOT FOUND!", false);
    }
}

}  // namespace

void readMaskedPassword(std::string& target, int column, int row) {
    readMaskedLine(target, {column, row, FieldBlankWidth, MaxPasswordLength});
}

void wipePasswords(OperationRequest& request) {
    wipe(request.password);
    wipe(request.passwordAgain);
}

void runOperationDialog() {
    OperationRequest& request = operationRequest;
    setForeground(15);
    setBackground(0);

    moveCursor(1, 9);
    writeText("Inputfile:");
    request.inputName = readLine(NameLimitNote);
    if (request.inputName.empty()) {
        failWithMessage("ERROR:INVALID FILE NAME", true);
    }

    writeText("Outputfile:");
    request.outputName = readLine(NameLimitNote);
    if (request.outputName.empty()) {
        failWithMessage("ERROR:INVALID FILE NAME", true);
    }

    writeText("Password:");
    readMaskedPassword(request.password, 10, 11);
    writeLine();
    if (request.password.empty()) {
        failWithMessage("ERROR:INVALID PASSWORD", true);
    }

    writeText("Re-enter password:");
    readMaskedPassword(request.passwordAgain, 19, 12);
    writeLine();

    // Two names for one file count as equal: creating the output would empty the input.
    if (request.inputName == request.outputName ||
        namesSameFile(request.inputName, request.outputName)) {
        failWithMessage("ERROR:INPUTFILE=OUTPUTFILE", false);
    }
    if (request.password != request.passwordAgain) {
        failWithMessage("ERROR:PASSWORDS NOT MATCHING!", false);
    }
    openBothFiles(request);
}

}  // namespace quillmar
