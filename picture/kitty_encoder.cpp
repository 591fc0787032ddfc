#include "picture/kitty_encoder.h"

#include <zlib.h>

#include <vector>

#include "picture/palette.h"

namespace quillmar {
namespace {

constexpr std::string_view Base64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendBase64(const std::uint8_t* data, std::size_t size, std::string& out) {
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += Base64Digits[(group >> 18) & 63];
        out += Base64Digits[(group >> 12) & 63];
        out += Base64Digits[(group >> 6) & 63];
        out += Base64Digits[group & 63];
    }
    if (i < size) {
        const bool two = i + 1 < size;
        const unsigned group = (data[i] << 16) | (two ? data[i + 1] << 8 : 0);
        out += Base64Digits[(group >> 18) & 63];
        out += Base64Digits[(group >> 12) & 63];
        out += two ? Base64Digits[(group >> 6) & 63] : '=';
        out += '=';
    }
}

}  // namespace

bool encodeKitty(const std::uint8_t* picture, int width, int height, KittyImage image,
                 std::string& out) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> rgb(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        const Rgb& colour = paletteColour(picture[i]);
        rgb[3 * i] = colour.red;
        rgb[3 * i + 1] = colour.green;
        rgb[3 * i + 2] = colour.blue;
    }
    // Runs of one colour are nearly all the picture holds; run-length deflate is fast for them.
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) {
        return false;
    }
    std::vector<std::uint8_t> packed(deflateBound(&stream, static_cast<uLong>(rgb.size())));
    stream.next_in = rgb.data();
    stream.avail_in = static_cast<uInt>(rgb.size());
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    const bool packedAll = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    const std::size_t packedSize = stream.total_out;
    deflateEnd(&stream);
    if (!packedAll) {
        return false;
    }

    std::string payload;
    appendBase64(packed.data(), packedSize, payload);
    for (std::size_t at = 0; at < payload.size() || at == 0; at += KittyChunkSize) {
        const bool last = at + KittyChunkSize >= payload.size();
        out += "\x1b_G";
        if (at == 0) {
            // Sending an image again under its id would drop the old one while the new one
            // loads, which shows as a black frame; its root frame is edited instead.
            out += image == KittyImage::New ? "a=T,C=1,p=1," : "a=f,r=1,X=1,";
            out += "f=24,o=z,q=2,i=" + std::to_string(KittyImageId) +
                   ",s=" + std::to_string(width) + ",v=" + std::to_string(height) + ",";
        }
        out += last ? "m=0;" : "m=1;";
        out.append(payload, at, KittyChunkSize);
        out += "\x1b\\";
    }
    if (image == KittyImage::Replace) {
        // The placement put again where it stands: the terminal shows an edited frame only
        // once its screen changes.
        out += "\x1b_Ga=p,C=1,p=1,q=2,i=" + std::to_string(KittyImageId) + "\x1b\\";
    }
    return true;
}

}  // namespace quillmar
