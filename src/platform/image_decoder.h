#pragma once
// Picture decoder over FFmpeg's PNG, JPEG and BMP decoders, for pictures that come from outside
// (cover pictures in music files). The format is recognised by its signature and the size is
// read from the header before anything is decoded; the result is 8-bit RGBA at the picture's
// own size. Errors are short English texts for the developer; the operator sees no picture.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qv::platform {

enum class ImageFormat { Png, Jpeg, Bmp };

struct ImageHeader {
    ImageFormat format = ImageFormat::Png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The format and size as the header states them; nothing is decoded. A picture whose declared
// structure is out of proportion to a cover is refused here, so that no decoder spends on it: a
// JPEG of more scans than any writer makes, a BMP whose compression does not belong to its depth
// or whose uncompressed pixels are not all in the file.
std::expected<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> bytes);

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // 8-bit RGBA, top row first, width × height × 4 bytes
};

// Decodes a PNG, JPEG or BMP picture. A side of 0 or above `max_side` is refused from the
// header, before any pixel is decoded; a picture with any decoding error is refused whole.
std::expected<DecodedImage, std::string> decode_image(std::span<const std::uint8_t> bytes, int max_side);

}  // namespace qv::platform
