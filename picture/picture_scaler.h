#pragma once
// The graphics screen at another size, for terminals that show pixels.

#include <cstdint>
#include <vector>

namespace quillmar {

// Each pixel of the result covers a block of the screen and takes its highest colour number,
// so that a one-pixel line or bar column stays visible when the picture is made smaller; made
// larger, every pixel is repeated. The framebuffer is 640 x 480 colour numbers.
void scalePicture(const std::uint8_t* framebuffer, int width, int height,
                  std::vector<std::uint8_t>& picture);

}  // namespace quillmar
