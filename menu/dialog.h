#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "files/input_file.h"
#include "files/output_file.h"
#include "secrets/secret_buffer.h"
#include "terminal/console.h"

namespace quillmar {

// What the dialog gathers for one operation. The passwords are bytes that may hold 0, in secret
// memory from the first key typed.
struct OperationRequest {
    std::string inputName;
    std::string outputName;
    SecretBuffer password;
    SecretBuffer passwordAgain;
    InputFile inputFile;
    OutputFile outputFile;
};

inline constexpr int FieldBlankWidth = 62;

// How far the dialog has read: each step's checks are made right after it.
enum class DialogStep { InputName, OutputName, Password, PasswordAgain };

struct DialogEntries {
    std::string_view inputName;
    std::string_view outputName;
    std::string_view password;
    std::string_view passwordAgain;
};

struct DialogFailure {
    std::string_view message;
    bool blankLineFirst;

    friend bool operator==(const DialogFailure&, const DialogFailure&) = default;
};

// The first of the checks due once the dialog has read up to `reached` that fails, in the
// order the dialog makes them; nothing when all pass. namesOneFile says whether the two names
// lead to one existing file, which only the file system can tell. Opening the files comes
// after these.
std::optional<DialogFailure> failedCheck(const DialogEntries& entries, DialogStep reached,
                                         bool namesOneFile);

// Asks for the two names and the password twice, checks them in order and opens both files;
// every failed check ends the program.
void runOperationDialog(Console& console, OperationRequest& request);
void readMaskedPassword(Console& console, SecretBuffer& target, int column, int row);
// Overwrites the passwords in memory once they have served.
void wipePasswords(OperationRequest& request);
// The way out in the middle of an operation, once its threads are done: the passwords wiped,
// the output discarded (an existing file is left as it was, a new one keeps what was written)
// and the input closed.
void abandonOperation(OperationRequest& request);

}  // namespace quillmar
