#include "display/display_choice.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "display/cell_display.h"
#include "display/terminal_geometry.h"
#include "display/terminal_pixels_display.h"
#include "display/window_display.h"
#include "picture/graphics_constants.h"
#include "terminal/console.h"

namespace quillmar {

std::unique_ptr<Display> chooseDisplay(Console& console) {
    // Naming an SDL video driver asks for the window, even in a terminal that shows pixels.
    const char* videoDriver = std::getenv("SDL_VIDEODRIVER");
    if (videoDriver != nullptr && *videoDriver != '\0') {
        if (auto video = std::make_unique<SdlVideo>(); video->ready()) {
            return std::make_unique<WindowDisplay>(console, std::move(video));
        }
    }
    TerminalGeometry terminal;
    if (isatty(console.outputFd()) == 1) {
        const char* tmux = std::getenv("TMUX");
        std::string queries = tmux != nullptr && *tmux != '\0' ? "" : std::string(KittyQuery);
        queries += TerminalQueries;
        readTerminalReplies(console.queryTerminal(queries, TerminalQueryTimeoutMs), terminal);
        // A terminal that does not know the kitty query may have printed it.
        console.repaintTextScreen();
    }
    if (terminal.sixel) {
        return std::make_unique<TerminalPixelsDisplay>(console, PixelProtocol::Sixel, terminal);
    }
    if (terminal.kitty) {
        return std::make_unique<TerminalPixelsDisplay>(console, PixelProtocol::Kitty, terminal);
    }
    if (auto video = std::make_unique<SdlVideo>(); video->ready()) {
        return std::make_unique<WindowDisplay>(console, std::move(video));
    }
    return std::make_unique<CellDisplay>(console,
                                         cellSymbolsFor(std::getenv("TERM"), console.outputFd()));
}

}  // namespace quillmar
