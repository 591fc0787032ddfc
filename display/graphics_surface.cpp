#include "display/graphics_surface.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "picture/font8x8.h"
#include "terminal/console.h"

namespace quillmar {
namespace {

// Our layer loads neither; these name its built-in parts in the reason texts.
constexpr std::string_view DriverFileName = "quillmar-vga16";
constexpr std::string_view FontFileName = "font8x8";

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

}  // namespace

std::unique_ptr<std::uint8_t[]> allocateFramebuffer(std::size_t bytes) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes]());
}

bool prepareDriver(GraphicsSurface& surface) {
    surface.driverReady = true;
    return true;
}

int enterGraphicsMode(GraphicsSurface& surface) {
    surface.pixels = surface.allocate(FramebufferBytes);
    if (!surface.pixels) {
        return GraphicsNotEnoughMemory;
    }
    std::fill_n(surface.pixels.get(), FramebufferBytes, std::uint8_t{BackgroundColour});
    surface.colour = ForegroundColour;

    GraphicsDisplay& display = surface.display;
    if (display.kind == DisplayKind::Undecided) {
        chooseDisplay(display);
    }
    if (const int status = startDisplay(display); status != 0) {
        surface.pixels.reset();
        return status;
    }
    if (display.kind != DisplayKind::None) {
        setDisplayHooks([&surface] { redrawDisplay(surface.display, surface.pixels.get()); },
                        [&surface] { stopDisplay(surface.display); });
    }
    presentNow(surface);
    return GraphicsOk;
}

std::string describeFailure(int code) {
    switch (code) {
        case -2:
            return "Graphics hardware not detected";
        case -3:
            return "Device driver file not found (" + std::string(DriverFileName) + ")";
        case -4:
            return "Invalid device driver file (" + std::string(DriverFileName) + ")";
        case -5:
            return "Not enough memory to load driver";
        case -6:
            return "Out of memory in scan fill";
        case -7:
            return "Out of memory in flood fill";
        case -8:
            return "Font file not found (" + std::string(FontFileName) + ")";
        case -9:
            return "Not enough memory to load font";
        case -10:
            return "Invalid graphics mode for selected driver";
        case -11:
            return "Graphics error";
        case -12:
            return "Graphics I/O error";
        case -13:
            return "Invalid font file (" + std::string(FontFileName) + ")";
        case -14:
            return "Invalid font number";
        case -18:
            return "Invalid version";
        default:
            return "Graphics error (" + std::to_string(code) + ")";
    }
}

void leaveGraphicsMode(GraphicsSurface& surface) {
    if (surface.display.shown && surface.display.kind != DisplayKind::None) {
        selectTextMode();  // takes the picture down through the display hooks first
    }
    stopDisplay(surface.display);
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
    showFrame(surface.display, surface.pixels.get(), FramePace::NextFrame);
}

void presentIfDue(GraphicsSurface& surface) {
    showFrame(surface.display, surface.pixels.get(), FramePace::IfDue);
}

void presentNow(GraphicsSurface& surface) {
    showFrame(surface.display, surface.pixels.get(), FramePace::Now);
}

}  // namespace quillmar
