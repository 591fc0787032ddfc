#pragma once
// The password of a run: typed on the terminal (not echoed; twice before encrypting), or the
// first line of a descriptor or a file. Whichever way it comes, it becomes the bytes the menu
// program stores for the same typed characters, so that files written by either program open in
// the other.

#include "cli/command_line.h"
#include "secrets/secret_buffer.h"

namespace quillmar::cli {

class Interruption;

// Throws FileFailure: Usage when there is no password to be had (no terminal, the entries
// differ, empty, too long), IoFailure when the password file or descriptor cannot be read.
SecretBuffer readPassword(const PasswordOrigin& origin, bool confirm,
                          const Interruption& interruption);

// One line as it was read, without its line end, to the password's bytes.
SecretBuffer passwordOfLine(const SecretBuffer& line);

}  // namespace quillmar::cli
