#pragma once
// Inside terminal/ only; the layers above use the console through console.h.
// The terminal's own cursor shape, asked when the console starts and given back at its end:
// a terminal whose cursor was a steady block gets a steady block back, not "the default",
// which xterm takes for a blinking one.

#include <optional>
#include <string_view>

namespace quillmar {

// DECRQSS for the cursor style (DECSCUSR), and the primary device attributes request after it,
// which every terminal answers: its reply ends the wait.
inline constexpr std::string_view CursorShapeQuery = "\x1bP$q q\x1b\\\x1b[c";

// The DECSCUSR number (0 to 6) that a reply (DCS 1 $ r Ps SP q ST) among replies names, or
// nothing where there is no valid one.
std::optional<int> cursorShapeFrom(std::string_view replies);

}  // namespace quillmar
