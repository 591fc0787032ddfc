#pragma once
// The graphics screen: what the operation shows (its scene) and the same in 640 x 480 pixels of
// colour numbers 0..15, drawn into a framebuffer of our own, shown on the display chosen for
// this session.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "display/display.h"
#include "display/display_choice.h"
#include "picture/graphics_constants.h"
#include "picture/operation_scene.h"

namespace quillmar {

using FramebufferAllocator = std::function<std::unique_ptr<std::uint8_t[]>(std::size_t bytes)>;
using DisplayChooser = std::function<std::unique_ptr<Display>(Console&)>;

// Zeroed memory, or nothing when there is none to be had.
std::unique_ptr<std::uint8_t[]> allocateFramebuffer(std::size_t bytes);

struct GraphicsSurface {
    // The display is chosen once, when graphics mode is first entered, and kept for the run.
    explicit GraphicsSurface(Console& console, DisplayChooser choose = chooseDisplay,
                             FramebufferAllocator allocate = allocateFramebuffer);
    // The console's hooks refer to it while a picture is shown: a surface that goes with its
    // picture still up takes the hooks with it.
    ~GraphicsSurface();
    GraphicsSurface(const GraphicsSurface&) = delete;
    GraphicsSurface& operator=(const GraphicsSurface&) = delete;

    // Colour number at (x, y), which must be on the screen and in graphics mode.
    std::uint8_t pixel(int x, int y) const { return pixels[std::size_t(y) * ScreenWidth + x]; }
    // The scene and the framebuffer, as the display is given them.
    ScreenFrame frame() const;

    Console& console;  // the picture is shown over its text screen
    DisplayChooser choose;
    FramebufferAllocator allocate;
    std::unique_ptr<std::uint8_t[]> pixels;  // row by row, while in graphics mode
    OperationScene scene;                    // what the drawing has put on the screen
    std::uint8_t colour = ForegroundColour;  // for lines, rectangles and texts
    std::unique_ptr<Display> display;
    bool shown = false;    // a picture is up, and must be taken down
    bool unshown = false;  // drawn since the last frame shown
    std::chrono::steady_clock::time_point lastFrame{};
    long framesShown = 0;
};

// 0, or a failure code for describeFailure. On success the screen is black, the colour 15.
int enterGraphicsMode(GraphicsSurface& surface);
std::string describeFailure(int code);
// Takes the picture down, blanks the text screen and frees the framebuffer.
void leaveGraphicsMode(GraphicsSurface& surface);

void setColor(GraphicsSurface& surface, int colour);
// Both end points are drawn; what falls outside the screen is dropped.
void drawLine(GraphicsSurface& surface, int x1, int y1, int x2, int y2);
void drawRectangle(GraphicsSurface& surface, int x1, int y1, int x2, int y2);
// The first character's top-left pixel at (x, y), 8 pixels a character.
void drawText(GraphicsSurface& surface, int x, int y, std::string_view text);
void putPixel(GraphicsSurface& surface, int x, int y, int colour);

// Shows the framebuffer: every frame of the animation (waiting for the next frame's time),
// what else was drawn at most once a frame, or at once.
void presentFrame(GraphicsSurface& surface);
void presentIfDue(GraphicsSurface& surface);
void presentNow(GraphicsSurface& surface);

}  // namespace quillmar
