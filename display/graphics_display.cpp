/*
 * Picks one way to show the framebuffer, then starts, paces, redraws and takes down that display,
 * with its state kept in the caller's GraphicsDisplay. chooseDisplay sets the kind and
 * startDisplay prepares what that kind needs and sets shown; without shown, showFrame and
 * redrawDisplay do nothing. For a terminal a frame is gathered in one string and written in one
 * go, while a window gets the framebuffer itself. stopDisplay clears shown, so startDisplay must
 * run again before another frame.
 */
#include "display/graphics_display.h"

#include <unistd.h>

#include <cstdlib>
#include <new>
#include <thread>

#include "picture/graphics_constants.h"
#include "picture/kitty_encoder.h"
#include "picture/picture_scaler.h"
#include "picture/sixel_encoder.h"
#include "terminal/console.h"

namespace quillmar {
namespace {

// Attributes off, cursor hidden, screen cleared.
constexpr std::string_view ClearForPicture = "\x1b[0m\x1b[?25l\x1b[2J\x1b[H";
// Attributes are reset before the erase, because many terminals fill cleared cells with the
// current background.
constexpr std::string_view ClearAfterPicture = "\x1b[0m\x1b[2J\x1b[H\x1b[?25h";

bool showsOnTerminal(DisplayKind kind) {
    return kind == DisplayKind::Sixel || kind == DisplayKind::Kitty || kind == DisplayKind::Cells;
}

// Terminal positions count from 1 and the row goes first: column 5, row 3 appends ESC[3;5H.
void moveTo(std::string& out, int column, int row) {
    out += "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
}

void measureTerminal(GraphicsDisplay& display) {
    readWindowSize(consoleOutputFd(), display.terminal);
    display.fit = fitPicture(display.terminal);
}

void writeTerminalFrame(GraphicsDisplay& display, const std::uint8_t* framebuffer) {
    std::string& out = display.frame;
    out.clear();
    if (display.kind == DisplayKind::Cells) {
        // Without a canvas the frame is dropped before a byte reaches the terminal.
        if (display.cells.chafa == nullptr) {
            return;
        }
        out += "\x1b[H";
        drawCells(display.cells, framebuffer, out);
    } else {
        scalePicture(framebuffer, display.fit.width, display.fit.height, display.picture);
        // The image appears at the cursor, so the move must precede the encoded pixels in the
        // string.
        moveTo(out, display.fit.column, display.fit.row);
        if (display.kind == DisplayKind::Sixel) {
            encodeSixel(display.picture.data(), display.fit.width, display.fit.height, out);
        } else if (!encodeKitty(display.picture.data(), display.fit.width, display.fit.height,
                                out)) {
            return;
        }
    }
    out += "\x1b[0m";
    writeTerminal(out);
}

}  // namespace

void chooseDisplay(GraphicsDisplay& display) {
    // Naming an SDL video driver asks for the window, even in a terminal that shows pixels.
    const char* videoDriver = std::getenv("SDL_VIDEODRIVER");
    // An empty value counts as unset, and a window that fails to start falls through to the
    // choices below.
    if (videoDriver != nullptr && *videoDriver != '\0' && startWindowVideo(display.window)) {
        display.kind = DisplayKind::Window;
        return;
    }
    // Only a real terminal is queried, so no query bytes end up in redirected output.
    if (isatty(consoleOutputFd()) == 1) {
        readTerminalReplies(queryTerminal(TerminalQueries, TerminalQueryTimeoutMs),
                            display.terminal);
        // A terminal that does not know the kitty query may have printed it.
        repaintTextScreen();
    }
    if (display.terminal.sixel) {
        display.kind = DisplayKind::Sixel;
    } else if (display.terminal.kitty) {
        display.kind = DisplayKind::Kitty;
    } else if (startWindowVideo(display.window)) {
        display.kind = DisplayKind::Window;
    } else {
        // Cells is the last resort and is not tried here; startDisplay reports a canvas that
        // cannot be opened.
        display.kind = DisplayKind::Cells;
    }
}

int startDisplay(GraphicsDisplay& display) {
    try {
        switch (display.kind) {
            case DisplayKind::Undecided:
            case DisplayKind::None:
                break;
            case DisplayKind::Sixel:
            case DisplayKind::Kitty:
                measureTerminal(display);
                // Room for one byte per pixel is taken now, where missing memory still becomes a
                // status code. Both factors are widened first, so the product is not computed in
                // int.
                display.picture.reserve(static_cast<std::size_t>(display.fit.width) *
                                        static_cast<std::size_t>(display.fit.height));
                writeTerminal(ClearForPicture);
                break;
            case DisplayKind::Window:
                if (const int status = openWindow(display.window); status != 0) {
                    return status;
                }
                break;
            case DisplayKind::Cells:
                measureTerminal(display);
                if (!openCellCanvas(display.cells, display.terminal.columns,
                                    display.terminal.rows)) {
                    return CellCanvasFailed;
                }
                writeTerminal(ClearForPicture);
                break;
        }
    } catch (const std::bad_alloc&) {
        // On a first start, or after stopDisplay, shown is still false, so this tidies up without
        // sending the clearing sequences.
        stopDisplay(display);
        return GraphicsNotEnoughMemory;
    }
    display.shown = true;
    display.lastFrame = {};
    return 0;
}

void showFrame(GraphicsDisplay& display, const std::uint8_t* framebuffer, FramePace pace) {
    if (!display.shown) {
        return;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    // If the interval were 20 ms and the last frame began at 100 ms, a call at 110 ms would return
    // undrawn for IfDue, sleep 10 ms for NextFrame on a display that waits, and draw at once for
    // Now.
    const Clock::time_point due = display.lastFrame + FrameInterval;
    if (pace == FramePace::IfDue && now < due) {
        return;
    }
    // A window that waits for the display's refresh paces itself.
    const bool waits = display.kind != DisplayKind::None &&
                       !(display.kind == DisplayKind::Window && display.window.vsync);
    if (pace == FramePace::NextFrame && waits && now < due) {
        std::this_thread::sleep_for(due - now);
    }

    // Frames are timed from their start, so that drawing them is part of the frame.
    const Clock::time_point started = pace == FramePace::NextFrame ? Clock::now() : now;
    bool closed = false;
    if (display.kind == DisplayKind::Window) {
        drawWindowFrame(display.window, framebuffer);
        closed = presentWindowFrame(display.window);
    } else if (showsOnTerminal(display.kind)) {
        writeTerminalFrame(display, framebuffer);
    }
    display.lastFrame = started;
    ++display.framesShown;
    if (display.kind != DisplayKind::None) {
        // A closed window becomes a break, requested before serviceBreak so that the same call can
        // act on it.
        if (closed) {
            requestBreak();
        }
        serviceBreak();
    }
}

void redrawDisplay(GraphicsDisplay& display, const std::uint8_t* framebuffer) {
    if (!display.shown) {
        return;
    }
    if (showsOnTerminal(display.kind)) {
        measureTerminal(display);
        // A resume at an unchanged size keeps the canvas it has.
        if (display.kind == DisplayKind::Cells &&
            (display.cells.columns != display.terminal.columns ||
             display.cells.rows != display.terminal.rows)) {
            openCellCanvas(display.cells, display.terminal.columns, display.terminal.rows);
        }
        // Clearing removes what the old picture or printed text would leave around the new one.
        writeTerminal(ClearForPicture);
    }
    showFrame(display, framebuffer, FramePace::Now);
}

void stopDisplay(GraphicsDisplay& display) {
    if (display.kind == DisplayKind::Window) {
        closeWindow(display.window);
    }
    // Both terminal clean-ups depend on shown, which is therefore reset last; a second call writes
    // nothing to the terminal.
    if (display.shown && display.kind == DisplayKind::Kitty) {
        writeTerminal(KittyDeleteImages);
    }
    if (display.shown && showsOnTerminal(display.kind)) {
        writeTerminal(ClearAfterPicture);
    }
    closeCellCanvas(display.cells);
    display.picture = {};
    display.frame = {};
    display.shown = false;
}

}  // namespace quillmar
