#pragma once
// Inside display/ only; the program uses the graphics screen through graphics_surface.h.
// What the terminal tells of itself (its size in cells and pixels, sixel and kitty graphics, the
// largest sixel image it shows), and where a picture of the graphics screen goes on it.

#include <string_view>

#include "terminal/terminal.h"

namespace quillmar {

struct TerminalGeometry {
    int columns = 80;
    int rows = 25;
    int pixelWidth = 0;  // the text area in pixels; 0 while unknown
    int pixelHeight = 0;
    int cellWidth = 0;  // one cell in pixels; 0 while unknown
    int cellHeight = 0;
    bool sixel = false;
    bool kitty = false;
    int largestGraphicWidth = 0;  // the largest sixel image; 0 while unknown
    int largestGraphicHeight = 0;
};

// Asked of the terminal before choosing a display: kitty graphics, the text area and the cell
// in pixels, the largest sixel image, and last the device attributes, which every terminal
// answers. Inside tmux they go through its passthrough (tmux_passthrough.h).
inline constexpr std::string_view KittyQuery = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
inline constexpr std::string_view TerminalQueries =
    "\x1b[14t"
    "\x1b[16t"
    "\x1b[?2;1S"
    "\x1b[c";

// xterm's own limit, taken where the terminal does not tell its largest sixel image.
inline constexpr int AssumedLargestGraphic = 1000;
// Sixel terminals paint whole bands of six pixel rows.
inline constexpr int SixelBand = 6;

// Takes what the replies to TerminalQueries say; what they do not say stays as it was.
void readTerminalReplies(std::string_view replies, TerminalGeometry& terminal);
// The terminal's size as the console last read it, in cells and, where the system knows it,
// in pixels.
void takeWindowSize(TerminalGeometry& terminal, const TerminalSize& size);

// The picture in pixels: the top sourceRows rows of the screen at width x height, its top-left
// cell (1-based).
struct PictureFit {
    int width = 640;
    int height = 480;
    int sourceRows = 480;
    int column = 1;
    int row = 1;

    bool operator==(const PictureFit&) const = default;
};

// The picture ends above the terminal's last row, whole bands included: the terminal moves the
// cursor below an image, and one that reached the last row would scroll the screen. It keeps
// its shape and, for sixel, the terminal's largest image; a whole scale is taken where the
// drawn part of the screen fits at it, leaving out the black rows below that do not fit; only
// where even the drawn part does not fit 1:1 is the picture made smaller. At the top, centred
// across in whole cells. With no pixel size known, the drawn part is shown 1:1 at the top left.
PictureFit fitPicture(const TerminalGeometry& terminal, bool sixel);

}  // namespace quillmar
