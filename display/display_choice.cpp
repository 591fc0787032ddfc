#include "display/display_choice.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "display/cell_display.h"
#include "display/terminal_geometry.h"
#include "display/terminal_pixels_display.h"
#include "display/tmux_passthrough.h"
#include "display/window_display.h"
#include "picture/graphics_constants.h"
#include "terminal/console.h"

namespace quillmar {

std::unique_ptr<Display> chooseDisplay(Console& console) {
    return chooseDisplayWithSdlFrom(console, nullptr);
}

std::unique_ptr<Display> chooseDisplayWithSdlFrom(Console& console, const char* sdlLibrary) {
    // Naming an SDL video driver asks for the window, even in a terminal that shows pixels.
    const char* videoDriver = std::getenv("SDL_VIDEODRIVER");
    if (videoDriver != nullptr && *videoDriver != '\0') {
        if (auto video = std::make_unique<SdlVideo>(sdlLibrary); video->ready()) {
            return std::make_unique<WindowDisplay>(console, std::move(video));
        }
    }
    TerminalGeometry terminal;
    std::optional<CellOrigin> tmuxPane;
    if (isatty(console.outputFd()) == 1) {
        const char* tmux = std::getenv("TMUX");
        const bool inTmux = tmux != nullptr && *tmux != '\0';
        const std::string queries = std::string(KittyQuery) + std::string(TerminalQueries);
        // Inside tmux the terminal outside is asked through the passthrough and tmux answers
        // the last request itself: both replies are waited for, where passthrough is off up
        // to the time-out. tmux drops what it does not pass, so nothing reaches the pane.
        const std::string replies = inTmux
                                        ? console.queryTerminal(tmuxPassthrough(queries) + "\x1b[c",
                                                                TerminalQueryTimeoutMs, 2)
                                        : console.queryTerminal(queries, TerminalQueryTimeoutMs);
        readTerminalReplies(replies, terminal);
        if (inTmux && (terminal.sixel || terminal.kitty)) {
            tmuxPane = tmuxPaneOrigin();
            if (!tmuxPane) {
                terminal.sixel = terminal.kitty = false;  // no telling where the pane is
            }
        }
        // A terminal that does not know the kitty query may have printed it.
        console.repaintTextScreen();
    }
    if (terminal.sixel) {
        return std::make_unique<TerminalPixelsDisplay>(console, PixelProtocol::Sixel, terminal,
                                                       tmuxPane);
    }
    if (terminal.kitty) {
        return std::make_unique<TerminalPixelsDisplay>(console, PixelProtocol::Kitty, terminal,
                                                       tmuxPane);
    }
    if (auto video = std::make_unique<SdlVideo>(sdlLibrary); video->ready()) {
        return std::make_unique<WindowDisplay>(console, std::move(video));
    }
    return std::make_unique<CellDisplay>(
        console, cellSymbolsFor(std::getenv("TERM"), console.outputFd(), console.outputCharset()));
}

}  // namespace quillmar
