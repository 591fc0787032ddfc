#pragma once
// The graphics screen at another size, for displays that show pixels.

#include <cstdint>
#include <vector>

namespace quillmar {

// The top sourceRows rows of the framebuffer (640 x 480 colour numbers) at width x height.
// Each pixel of the result covers a block of the screen and takes its highest colour number,
// so that a one-pixel line or bar column stays visible when the picture is made smaller; made
// larger, every pixel is repeated.
void scalePicture(const std::uint8_t* framebuffer, int sourceRows, int width, int height,
                  std::vector<std::uint8_t>& picture);

}  // namespace quillmar
