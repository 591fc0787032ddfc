#pragma once
// Pictures of colour numbers in the kitty graphics protocol.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar {

// The one image the program shows, replaced frame by frame.
inline constexpr int KittyImageId = 1;
inline constexpr std::size_t KittyChunkSize = 4096;
// Removes the program's images and frees their data.
inline constexpr std::string_view KittyDeleteImages = "\x1b_Ga=d,d=A,q=2\x1b\\";

// Appends the picture (width x height colour numbers 0..15) as RGB, compressed, in chunks, and
// placed at the cursor without moving it. The terminal sends no replies. False when the
// compression fails (no memory).
bool encodeKitty(const std::uint8_t* picture, int width, int height, std::string& out);

}  // namespace quillmar
