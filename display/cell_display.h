#pragma once
// Inside display/ only; the program uses the graphics screen through graphics_surface.h.
// The graphics screen in the terminal's character cells, for terminals that show no pixels
// and sessions with no desktop.

#include <string>
#include <vector>

#include "codepage/output_charset.h"
#include "display/display.h"
#include "picture/cell_rendition.h"
#include "terminal/console.h"
#include "terminal/screen_output.h"

namespace quillmar {

class CellDisplay : public Display {
  public:
    CellDisplay(Console& console, CellSymbolSet symbols);

    int start() override;
    void show(const ScreenFrame& frame) override;
    void redraw(const ScreenFrame& frame) override;
    void stop() override;

  private:
    void measure();

    Console& console_;
    CellSymbolSet symbols_;
    CellArea area_;  // the rendition's place and the terminal's size
    CellPicture rendition_;
    std::vector<TerminalCell> next_;
    std::vector<TerminalCell> shown_;  // what the terminal shows; empty: nothing known
    TerminalPen pen_;
    std::string frame_;
};

// The symbols this terminal can show: a Linux virtual console's loaded font as the kernel
// tells it (fd the console's terminal), what Debian's console fonts hold for any other terminal
// that calls itself "linux", and the Unicode blocks elsewhere; of these, only what the locale's
// character set writes.
CellSymbolSet cellSymbolsFor(const char* terminalName, int fd, const OutputCharset& charset);

}  // namespace quillmar
