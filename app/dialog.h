#pragma once

#include <string>

#include "files/byte_file.h"
#include "files/output_file.h"

namespace quillmar {

// What the dialog gathers for one operation. The passwords are byte strings that may hold 0.
struct OperationRequest {
    std::string inputName;
    std::string outputName;
    std::string password;
    std::string passwordAgain;
    ByteFile inputFile;
    OutputFile outputFile;
};

inline OperationRequest operationRequest;

inline constexpr int FieldBlankWidth = 62;

// Asks for the two names and the password twice, checks them in order and opens both files;
// every failed check ends the program.
void runOperationDialog();
void readMaskedPassword(std::string& target, int column, int row);
// Overwrites the passwords in memory once they have served.
void wipePasswords(OperationRequest& request);
// The way out in the middle of an operation: the passwords wiped, the input closed, the output
// discarded (an existing file is left as it was, a new one keeps what was written).
void abandonOperation(OperationRequest& request);

}  // namespace quillmar
