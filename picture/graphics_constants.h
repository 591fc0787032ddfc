#pragma once
// The graphics screen's fixed numbers: its size, its colours, the failure codes of entering the
// mode and the status numbers of the displays that show it.

#include <chrono>

namespace quillmar {

inline constexpr int ScreenWidth = 640;
inline constexpr int ScreenHeight = 480;
inline constexpr int ColourCount = 16;

inline constexpr int BackgroundColour = 0;   // black: the screen, dead cells
inline constexpr int BarColour = 1;          // blue: the columns of the three bars
inline constexpr int ForegroundColour = 15;  // bright white: texts, frames, live cells

inline constexpr int GlyphSize = 8;  // pixels per character, across and down

// Failure codes of enterGraphicsMode, as the graphics layer numbers them.
inline constexpr int GraphicsOk = 0;
inline constexpr int GraphicsNotEnoughMemory = -5;

// Status numbers of a display that cannot start; "Graphics error (N)" reports them.
inline constexpr int WindowVideoFailed = 1;
inline constexpr int WindowCreateFailed = 2;
inline constexpr int WindowRendererFailed = 3;

// A person sees every generation: frames go out at most this often (about 60 a second).
inline constexpr std::chrono::microseconds FrameInterval{16'667};

}  // namespace quillmar
