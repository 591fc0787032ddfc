#pragma once
// Inside display/ only; the program uses the graphics screen through graphics_surface.h.
// The terminal around a picture that the program shows on it.

#include <string_view>

namespace quillmar {

// Attributes off, background black, cursor hidden, the whole terminal erased in black: a
// terminal whose own background is white shows none of it while the picture is up.
inline constexpr std::string_view BlackTerminal = "\x1b[0;40m\x1b[?25l\x1b[2J";
// Erased in the terminal's own colours, the cursor shown; the console then repaints its text.
inline constexpr std::string_view TerminalAfterPicture = "\x1b[0m\x1b[2J\x1b[H\x1b[?25h";

}  // namespace quillmar
