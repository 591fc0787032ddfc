#pragma once
// Where each element of the operation's graphics screen goes (pixels, 0-based). The presenter
// draws at these places, and the character-cell display reads them back.

namespace quillmar::layout {

inline constexpr int TextLeft = 10;
inline constexpr int InitializingTextTop = 10;
inline constexpr int GeneratingTextTop = 30;
inline constexpr int HeaderTextTop = 50;
inline constexpr int TransformTextTop = 70;
inline constexpr int FinishedTextTop = 110;
// The longest stage text, "Initializing key.".
inline constexpr int LongestText = 17;

// The three bars: frames from x 160 to 289, columns 161..288 inside.
inline constexpr int BarLeft = 160;
inline constexpr int BarRight = 289;
inline constexpr int BarColumns = 128;
inline constexpr int KeyBarTop = 5;
inline constexpr int GenerationBarTop = 25;
inline constexpr int FileBarTop = 65;
inline constexpr int BarHeight = 15;  // bottom edge = top + 15

// The two cell views: frames 65 pixels across, 32 cells of 2 x 2 pixels inside.
inline constexpr int InitialViewLeft = 400;
inline constexpr int EvolvingViewLeft = 500;
inline constexpr int ViewTop = 30;
inline constexpr int ViewSize = 65;  // right and bottom edge = left/top + 65
inline constexpr int CellPixels = 2;
inline constexpr int ViewCells = 32;

// Below this row the screen stays black: a display short of room may leave that part out.
inline constexpr int DrawnHeight = FinishedTextTop + 8;

}  // namespace quillmar::layout
