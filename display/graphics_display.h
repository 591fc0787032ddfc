#pragma once
// Where the graphics screen is shown: the terminal's own pixels (sixel or kitty graphics), a
// desktop window, or the terminal's character cells. Chosen once, at the first operation.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "display/sdl_window.h"
#include "display/terminal_geometry.h"
#include "picture/cell_canvas.h"

namespace quillmar {

enum class DisplayKind {
    Undecided,  // chosen at the first operation
    None,       // nothing is shown; the framebuffer alone holds the picture
    Sixel,
    Kitty,
    Window,
    Cells,
};

struct GraphicsDisplay {
    DisplayKind kind = DisplayKind::Undecided;
    bool shown = false;  // a picture is up, and must be taken down
    TerminalGeometry terminal;
    PictureFit fit;
    SdlWindow window;
    CellCanvas cells;
    std::vector<std::uint8_t> picture;  // the framebuffer at the terminal's size
    std::string frame;                  // the bytes of one frame for the terminal
    std::chrono::steady_clock::time_point lastFrame{};
    long framesShown = 0;
};

// Asks the terminal what it shows and looks for a desktop; the first that works is kept.
void chooseDisplay(GraphicsDisplay& display);
// Starts showing on a black screen: 0, the status number of a display that cannot start, or
// the failure code for missing memory.
int startDisplay(GraphicsDisplay& display);

enum class FramePace {
    NextFrame,  // waits for the display's next frame, so that every such frame is seen
    IfDue,      // only when a frame's time has passed since the last one
    Now,
};
void showFrame(GraphicsDisplay& display, const std::uint8_t* framebuffer, FramePace pace);
// After a resize or a resume: takes the terminal's new size and shows the picture again.
void redrawDisplay(GraphicsDisplay& display, const std::uint8_t* framebuffer);
// Takes the picture down: the terminal's images and screen cleared, or the window closed.
void stopDisplay(GraphicsDisplay& display);

}  // namespace quillmar
