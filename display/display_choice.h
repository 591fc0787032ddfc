#pragma once
// Which display shows the graphics screen in this session.

#include <memory>

#include "display/display.h"
#include "terminal/console.h"

namespace quillmar {

// The first that works: a window where SDL_VIDEODRIVER names a driver, the terminal's pixels
// (sixel, then kitty), a window on the desktop, the terminal's character cells. Asks the
// terminal what it shows, and puts the text screen back where a terminal printed a query.
// The display for this session on this console's terminal.
std::unique_ptr<Display> chooseDisplay(Console& console);
// The same with SDL loaded from sdlLibrary (tests name one that does not exist).
std::unique_ptr<Display> chooseDisplayWithSdlFrom(Console& console, const char* sdlLibrary);

}  // namespace quillmar
