#include "app/dialog.h"

#include <string.h>

#include "app/fail_with_message.h"
#include "cipher/format_constants.h"
#include "terminal/console.h"
#include "terminal/io_check.h"
#include "terminal/key_codes.h"

namespace quillmar {

namespace {

void wipe(std::string& secret) {
    // The whole allocation, not just the live characters: earlier, longer contents stay there.
    explicit_bzero(secret.data(), secret.capacity());
    secret.clear();
}

void redrawField(const std::string& target, int column, int row) {
    moveCursor(column, row);
    writeText(std::string(FieldBlankWidth, ' '));
    if (target.empty()) {
        moveCursor(column, row);
        return;
    }
    for (std::size_t i = 1; i <= target.size(); ++i) {
        moveCursor(column + static_cast<int>(i) - 1, row);
        writeText("*");
    }
}

void openBothFiles(OperationRequest& request) {
    bindFile(request.inputFile, request.inputName);
    openForReading(request.inputFile);
    // An input that cannot be opened must not cost an existing file of the output's name.
    if (takePendingIo() != 0) {
        failWithMessage("ERROR:FILE NOT FOUND!", false);
    }
    // A new output may be read by no one the input could not be read by.
    const mode_t newFileMode = permissionBits(request.inputFile) & 0666;
    while (!request.outputFile.open(request.outputName, newFileMode, UnfinishedNewOutput::Keep)) {
        // A FIFO with no reader keeps the open waiting; a signal ends the wait.
        if (takePendingIo() != EINTR) {
            failWithMessage("ERROR:FILE NOT FOUND!", false);
        }
        serviceBreak();
    }
}

}  // namespace

void readMaskedPassword(std::string& target, int column, int row) {
    wipe(target);
    target.reserve(MaxPasswordLength + 1);  // never reallocated, so no copy is left behind
    std::uint8_t code = 0;
    do {
        code = readKeyCode();
        if (code == KeyBackspace) {
            if (!target.empty()) {
                target.back() = '\0';
                target.pop_back();
            }
        } else if (code != KeyEnter && target.size() < MaxPasswordLength) {
            target.push_back(static_cast<char>(code));
        }
        redrawField(target, column, row);
    } while (code != KeyEnter);
}

void wipePasswords(OperationRequest& request) {
    wipe(request.password);
    wipe(request.passwordAgain);
}

void abandonOperation(OperationRequest& request) {
    wipePasswords(request);
    dropFile(request.inputFile);
    request.outputFile.discard();
}

void runOperationDialog() {
    OperationRequest& request = operationRequest;
    setForeground(15);
    setBackground(0);

    moveCursor(1, 9);
    writeText("Inputfile:");
    request.inputName = readLine();
    if (request.inputName.empty()) {
        failWithMessage("ERROR:INVALID FILE NAME", true);
    }

    writeText("Outputfile:");
    request.outputName = readLine();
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
