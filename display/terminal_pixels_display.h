#pragma once
// Inside display/ only; the program uses the graphics screen through graphics_surface.h.
// The graphics screen in the terminal's own pixels, as sixel or kitty images.

#include <optional>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/terminal_geometry.h"
#include "display/tmux_passthrough.h"
#include "terminal/console.h"

namespace quillmar {

enum class PixelProtocol { Sixel, Kitty };

class TerminalPixelsDisplay : public Display {
  public:
    // What the terminal told of itself when it was asked. Inside tmux, the images go to the
    // terminal outside it through tmux's passthrough, placed from the pane's origin there.
    TerminalPixelsDisplay(Console& console, PixelProtocol protocol, TerminalGeometry terminal,
                          std::optional<CellOrigin> tmuxPane = std::nullopt);

    int start() override;
    void show(const ScreenFrame& frame) override;
    void redraw(const ScreenFrame& frame) override;
    void stop() override;

    const PictureFit& fit() const { return fit_; }

  private:
    void measure();
    // Bytes for the terminal that shows the pixels, past tmux where it is there.
    void sendToPixels(std::string_view bytes, std::string& out) const;

    Console& console_;
    PixelProtocol protocol_;
    TerminalGeometry terminal_;
    std::optional<CellOrigin> tmuxPane_;
    PictureFit fit_;
    bool placed_ = false;                // a kitty image of this fit stands on the screen
    std::vector<std::uint8_t> picture_;  // the framebuffer at the fit's size
    std::string frame_;                  // the bytes of one frame, written at once
    std::string image_;                  // one image, before it is wrapped for tmux
};

}  // namespace quillmar
