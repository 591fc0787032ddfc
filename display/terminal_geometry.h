#pragma once
// What the terminal tells of itself (its size in cells and pixels, sixel and kitty graphics), and
// where a picture of the graphics screen goes on it.

#include <string_view>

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
};

// Asked of the terminal before choosing a display: kitty graphics, the text area and the cell
// in pixels, and last the device attributes, which every terminal answers.
inline constexpr std::string_view TerminalQueries =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
    "\x1b[14t"
    "\x1b[16t"
    "\x1b[c";

// Takes what the replies to TerminalQueries say; what they do not say stays as it was.
void readTerminalReplies(std::string_view replies, TerminalGeometry& terminal);
// The size in cells, and in pixels where the system knows it.
void readWindowSize(int fd, TerminalGeometry& terminal);

// The picture's size in pixels and its top-left cell (1-based).
struct PictureFit {
    int width = 640;
    int height = 480;
    int column = 1;
    int row = 1;

    bool operator==(const PictureFit&) const = default;
};

// As large as fits the text area above its last row (a picture that reached the last row would
// scroll the screen), aspect kept, at a whole scale when that fits, otherwise scaled down; it is
// centred in whole cells. With no pixel size known the picture is shown 1:1 at the top left.
PictureFit fitPicture(const TerminalGeometry& terminal);

}  // namespace quillmar
