#pragma once
// The graphics screen in the terminal's own pixels, as sixel or kitty images.

#include <string>
#include <vector>

#include "display/display.h"
#include "display/terminal_geometry.h"
#include "terminal/console.h"

namespace quillmar {

enum class PixelProtocol { Sixel, Kitty };

class TerminalPixelsDisplay : public Display {
  public:
    // What the terminal told of itself when it was asked.
    TerminalPixelsDisplay(Console& console, PixelProtocol protocol, TerminalGeometry terminal);

    int start() override;
    void show(const ScreenFrame& frame) override;
    void redraw(const ScreenFrame& frame) override;
    void stop() override;

    const PictureFit& fit() const { return fit_; }

  private:
    void measure();

    Console& console_;
    PixelProtocol protocol_;
    TerminalGeometry terminal_;
    PictureFit fit_;
    bool placed_ = false;                // a kitty image of this fit stands on the screen
    std::vector<std::uint8_t> picture_;  // the framebuffer at the fit's size
    std::string frame_;                  // the bytes of one frame, written at once
};

}  // namespace quillmar
