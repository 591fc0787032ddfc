#include "display/terminal_pixels_display.h"

#include <string_view>

#include "display/terminal_screen.h"
#include "picture/graphics_constants.h"
#include "picture/kitty_encoder.h"
#include "picture/picture_scaler.h"
#include "picture/scene_rendering.h"
#include "picture/sixel_encoder.h"
#include "terminal/console.h"
#include "terminal/screen_output.h"

namespace quillmar {

TerminalPixelsDisplay::TerminalPixelsDisplay(Console& console, PixelProtocol protocol,
                                             TerminalGeometry terminal,
                                             std::optional<CellOrigin> tmuxPane)
    : console_(console), protocol_(protocol), terminal_(terminal), tmuxPane_(tmuxPane) {}

void TerminalPixelsDisplay::sendToPixels(std::string_view bytes, std::string& out) const {
    if (tmuxPane_) {
        out += tmuxPassthrough(bytes);
    } else {
        out += bytes;
    }
}

void TerminalPixelsDisplay::measure() {
    takeWindowSize(terminal_, console_.terminalSize());
    fit_ = fitPicture(terminal_, protocol_ == PixelProtocol::Sixel);
    picture_.reserve(static_cast<std::size_t>(fit_.width) * static_cast<std::size_t>(fit_.height));
}

int TerminalPixelsDisplay::start() {
    measure();
    frame_ = BlackTerminal;  // goes out with the first picture: no frame of the old screen
    placed_ = false;
    return 0;
}

void TerminalPixelsDisplay::show(const ScreenFrame& frame) {
    if (fit_.width < ScreenWidth) {
        // Smaller than the screen: drawn at its size, so that the letters stay apart.
        renderScene(frame.scene, fit_.width, fit_.height, picture_);
    } else {
        scalePicture(frame.screen.pixels.data(), fit_.sourceRows, fit_.width, fit_.height,
                     picture_);
    }
    // Through tmux the image lands where the outer terminal's cursor is: placed there in the
    // outer terminal's cells, which tmux then no longer takes for known.
    const CellOrigin origin = tmuxPane_.value_or(CellOrigin{});
    image_.clear();
    appendCursorMove(image_, origin.column + fit_.column - 1, origin.row + fit_.row - 1);
    bool encoded = true;
    if (protocol_ == PixelProtocol::Sixel) {
        encodeSixel(picture_.data(), fit_.width, fit_.height, image_);
    } else {
        encoded = encodeKitty(picture_.data(), fit_.width, fit_.height,
                              placed_ ? KittyImage::Replace : KittyImage::New, image_);
    }
    // A picture made for the size before a resize would run past the new bottom and scroll
    // the terminal (through tmux, its status line with it): the redraw that the resize brings
    // shows this frame at the new size instead.
    if (console_.resizePending()) {
        return;
    }
    placed_ = placed_ || (protocol_ == PixelProtocol::Kitty && encoded);
    sendToPixels(image_, frame_);
    console_.writeTerminal(frame_);
    frame_.clear();
}

void TerminalPixelsDisplay::redraw(const ScreenFrame& frame) {
    measure();
    frame_.clear();  // what a frame given up had gathered
    if (protocol_ == PixelProtocol::Kitty) {
        sendToPixels(KittyDeleteImages, frame_);  // a clear may leave the image where it stood
        placed_ = false;
    }
    frame_ += BlackTerminal;
    show(frame);
}

void TerminalPixelsDisplay::stop() {
    std::string out;
    if (protocol_ == PixelProtocol::Kitty) {
        sendToPixels(KittyDeleteImages, out);
    }
    out += TerminalAfterPicture;
    console_.writeTerminal(out);
    picture_ = {};
    frame_ = {};
    image_ = {};
    placed_ = false;
}

}  // namespace quillmar
