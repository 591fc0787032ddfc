#pragma once
// File names as messages show them. A name is the user's bytes, and a terminal acts on some of
// them: an escape sequence may set the window title or clear the screen, a newline may forge a
// line that a script reads as the program's own. A name with a control character (C0, DEL or
// C1) or with bytes that are not UTF-8 is shown as the shell would quote it, $'...', with each
// such byte as an escape (\n, \t, \033, \302\233); any other name is shown as it is.

#include <string>
#include <string_view>

namespace quillmar::cli {

std::string escapedName(std::string_view name);

}  // namespace quillmar::cli
