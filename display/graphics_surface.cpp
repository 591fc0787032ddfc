#include "display/graphics_surface.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <thread>

#include "picture/font8x8.h"
#include "terminal/console.h"

namespace quillmar {
namespace {

constexpr std::size_t FramebufferBytes = std::size_t{ScreenWidth} * ScreenHeight;

bool onScreen(long long x, long long y) {
    return x >= 0 && x < ScreenWidth && y >= 0 && y < ScreenHeight;
}

void plot(GraphicsSurface& surface, long long x, long long y, std::uint8_t colour) {
    if (surface.pixels && onScreen(x, y)) {
        surface.pixels[static_cast<std::size_t>(y) * ScreenWidth + static_cast<std::size_t>(x)] =
            colour;
    }
}

enum class FramePace {
    NextFrame,  // waits for the display's next frame, so that every such frame is seen
    IfDue,      // only when a frame's time has passed since the last one
    Now,
};

void present(GraphicsSurface& surface, FramePace pace) {
    if (!surface.shown) {
        return;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    const Clock::time_point due = surface.lastFrame + FrameInterval;
    if (pace == FramePace::IfDue && now < due) {
        surface.unshown = true;
        return;
    }
    if (pace == FramePace::NextFrame && !surface.display->pacedByRefresh() && now < due) {
        std::this_thread::sleep_for(due - now);
    }
    // Frames are timed from their start, so that drawing them is part of the frame.
    surface.lastFrame = pace == FramePace::NextFrame ? Clock::now() : now;
    if (surface.console.resizePending()) {
        // Acting on it redraws this frame at the new size.
        surface.console.serviceBreak();
    } else {
        surface.display->show(surface.frame());
    }
    surface.unshown = false;
    ++surface.framesShown;
    surface.console.serviceBreak();
}

// Whatever ends the picture (the operation, a failure, a break, a signal), what was last drawn
// is on the display first and stays there for a frame.
void takeDown(GraphicsSurface& surface) {
    if (!surface.shown) {
        return;
    }
    surface.shown = false;
    if (surface.unshown) {
        surface.display->show(surface.frame());
        surface.unshown = false;
        ++surface.framesShown;
        std::this_thread::sleep_for(FrameInterval);
    }
    surface.display->stop();
}

}  // namespace

GraphicsSurface::GraphicsSurface(Console& c, DisplayChooser chooseDisplay,
                                 FramebufferAllocator allocator)
    : console(c), choose(std::move(chooseDisplay)), allocate(std::move(allocator)) {}

ScreenFrame GraphicsSurface::frame() const {
    return {scene, IndexedImage{ScreenWidth, ScreenHeight,
                                std::span<const std::uint8_t>(pixels.get(), FramebufferBytes)}};
}

GraphicsSurface::~GraphicsSurface() {
    if (shown) {
        console.setDisplayHooks({}, {});
    }
}

std::unique_ptr<std::uint8_t[]> allocateFramebuffer(std::size_t bytes) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes]());
}

int enterGraphicsMode(GraphicsSurface& surface) {
    surface.pixels = surface.allocate(FramebufferBytes);
    if (!surface.pixels) {
        return GraphicsNotEnoughMemory;
    }
    std::fill_n(surface.pixels.get(), FramebufferBytes, std::uint8_t{BackgroundColour});
    surface.scene = {};
    surface.colour = ForegroundColour;

    if (!surface.display) {
        surface.display = surface.choose(surface.console);
    }
    int status = 0;
    try {
        status = surface.display->start();
    } catch (const std::bad_alloc&) {
        surface.display->stop();
        status = GraphicsNotEnoughMemory;
    }
    if (status != 0) {
        surface.pixels.reset();
        return status;
    }
    surface.shown = true;
    surface.unshown = false;
    surface.lastFrame = {};
    surface.console.setDisplayHooks([&surface] { surface.display->redraw(surface.frame()); },
                                    [&surface] { takeDown(surface); });
    presentNow(surface);
    return GraphicsOk;
}

std::string describeFailure(int code) {
    // The only failures entering the mode has: no memory for the screen, and the status number
    // of a display that cannot start.
    if (code == GraphicsNotEnoughMemory) {
        return "Not enough memory to load driver";
    }
    return "Graphics error (" + std::to_string(code) + ")";
}

void leaveGraphicsMode(GraphicsSurface& surface) {
    if (surface.shown) {
        surface.console.selectTextMode();  // takes the picture down through the display hooks first
    }
    takeDown(surface);
    surface.pixels.reset();
}

void setColor(GraphicsSurface& surface, int colour) {
    surface.colour = static_cast<std::uint8_t>(colour & 0x0f);
}

void drawLine(GraphicsSurface& surface, int x1, int y1, int x2, int y2) {
    // Walks the longer axis, and only over the part that is on the screen; the other
    // coordinate is the nearest pixel to the exact line, halves rounded away from the start.
    const long long dx = static_cast<long long>(x2) - x1;
    const long long dy = static_cast<long long>(y2) - y1;
    const bool steep = std::llabs(dy) > std::llabs(dx);
    const long long major = steep ? std::llabs(dy) : std::llabs(dx);
    const long long minor = steep ? std::llabs(dx) : std::llabs(dy);
    const long long majorStart = steep ? y1 : x1;
    const long long minorStart = steep ? x1 : y1;
    const int majorSign = (steep ? dy : dx) < 0 ? -1 : 1;
    const int minorSign = (steep ? dx : dy) < 0 ? -1 : 1;
    const long long majorSize = steep ? ScreenHeight : ScreenWidth;

    // Steps i = 0..major put the major coordinate at majorStart + majorSign * i.
    long long first = 0;
    long long last = major;
    if (majorSign > 0) {
        first = std::max(first, -majorStart);
        last = std::min(last, majorSize - 1 - majorStart);
    } else {
        first = std::max(first, majorStart - (majorSize - 1));
        last = std::min(last, majorStart);
    }
    for (long long i = first; i <= last; ++i) {
        __extension__ using Wide = __int128;
        const long long offset =
            major == 0 ? 0
                       : static_cast<long long>((Wide{2} * i * minor + major) / (Wide{2} * major));
        const long long a = majorStart + majorSign * i;
        const long long b = minorStart + minorSign * offset;
        plot(surface, steep ? b : a, steep ? a : b, surface.colour);
    }
}

void drawRectangle(GraphicsSurface& surface, int x1, int y1, int x2, int y2) {
    drawLine(surface, x1, y1, x2, y1);
    drawLine(surface, x2, y1, x2, y2);
    drawLine(surface, x2, y2, x1, y2);
    drawLine(surface, x1, y2, x1, y1);
}

void drawText(GraphicsSurface& surface, int x, int y, std::string_view text) {
    long long left = x;
    for (const char character : text) {
        const GlyphRows& rows = glyphRows(static_cast<unsigned char>(character));
        for (int row = 0; row < GlyphSize; ++row) {
            for (int column = 0; column < GlyphSize; ++column) {
                if ((rows[static_cast<std::size_t>(row)] & (0x80 >> column)) != 0) {
                    plot(surface, left + column, static_cast<long long>(y) + row, surface.colour);
                }
            }
        }
        left += GlyphSize;
    }
}

void putPixel(GraphicsSurface& surface, int x, int y, int colour) {
    plot(surface, x, y, static_cast<std::uint8_t>(colour & 0x0f));
}

void presentFrame(GraphicsSurface& surface) {
    present(surface, FramePace::NextFrame);
}

void presentIfDue(GraphicsSurface& surface) {
    present(surface, FramePace::IfDue);
}

void presentNow(GraphicsSurface& surface) {
    present(surface, FramePace::Now);
}

}  // namespace quillmar
