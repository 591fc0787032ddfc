#pragma once
// The graphics screen in the terminal's character cells, for terminals that show no pixels
// and sessions with no desktop.

#include <string>

#include "display/display.h"
#include "picture/cell_rendition.h"
#include "terminal/console.h"

namespace quillmar {

class CellDisplay : public Display {
  public:
    CellDisplay(Console& console, CellSymbols symbols);

    int start() override;
    void show(const std::uint8_t* framebuffer) override;
    void redraw(const std::uint8_t* framebuffer) override;
    void stop() override;

  private:
    void measure();

    Console& console_;
    CellSymbols symbols_;
    int columns_ = 80;  // the terminal's size
    int rows_ = 25;
    int left_ = 0;  // the rendition's offset on the terminal, in cells
    int top_ = 0;
    int layoutRows_ = CellLayoutRows;
    CellPicture next_;
    CellPicture shown_;  // what the terminal shows; empty: nothing known
    std::string frame_;
};

// The block elements this terminal's fonts are likely to hold, from its name.
CellSymbols cellSymbolsFor(const char* terminalName);

}  // namespace quillmar
