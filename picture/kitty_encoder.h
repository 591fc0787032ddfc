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

enum class KittyImage {
    New,      // transmitted and placed at the cursor, which does not move
    Replace,  // the pixels of the image already placed, replaced where it stands
};

// Appends the picture (width x height colour numbers 0..15) as RGB, compressed, in chunks. A
// replacement must have the size of the image it replaces. The terminal sends no replies.
// False when the compression fails (no memory).
bool encodeKitty(const std::uint8_t* picture, int width, int height, KittyImage image,
                 std::string& out);

}  // namespace quillmar
