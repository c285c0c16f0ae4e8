#pragma once
// Cover pictures (PNG, JPEG and BMP from music files, so outside input) decoded and shrunk to the
// size they are shown at, under a CPU budget. The format is recognised by its signature and the
// header is read before anything is decoded; the decoders are libjpeg-turbo, libpng and our own
// BMP decoder, in the media module. Errors are short English texts for the developer; the
// operator sees no picture.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/cpu_budget.h"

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

// Decodes a PNG, JPEG or BMP picture, shrunk to at most `largest_side` a side (shrunk_size in
// picture_shrink.h; a picture that fits comes as it is). A side of 0 or above `max_side` is
// refused from the header, before any pixel is decoded; a picture with any damage is refused
// whole, and one that would take more of the calling thread's CPU than `budget` allows is given
// up (the budget says where).
std::expected<DecodedImage, std::string> decode_cover(std::span<const std::uint8_t> bytes, int max_side,
                                                      int largest_side, CpuBudget& budget);

}  // namespace qv::platform
