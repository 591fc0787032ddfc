#pragma once
// Inside display/ only; the program uses the graphics screen through graphics_surface.h.
// Inside tmux: bytes meant for the terminal outside it, and where the pane stands there.

#include <optional>
#include <string>
#include <string_view>

namespace quillmar {

// The bytes wrapped for tmux's passthrough (ESC P tmux; ... ESC \, each ESC doubled), which
// tmux hands to the outer terminal where allow-passthrough is on and drops where it is off.
std::string tmuxPassthrough(std::string_view bytes);

// A cell of the outer terminal, 1-based.
struct CellOrigin {
    int column = 1;
    int row = 1;
    bool operator==(const CellOrigin&) const = default;
};

// The pane's top-left cell on the outer terminal, from tmux's reply to
// "#{pane_left} #{pane_top} #{status} #{status-position}": the pane's offsets in the window,
// moved down by the status lines where they stand on top. Nothing for a reply it cannot read.
std::optional<CellOrigin> paneOriginFrom(std::string_view reply);
// Asks the tmux server of this session (the tmux command, within half a second).
std::optional<CellOrigin> tmuxPaneOrigin();

}  // namespace quillmar
