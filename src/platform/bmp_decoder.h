#pragma once
// Our own BMP decoder for cover pictures: uncompressed 1, 4, 8, 16, 24 and 32 bits a pixel (with
// a palette or colour masks), runs of 8-bit and 4-bit indices, rows stored either way up, the
// 12-byte core header and the 40-byte and larger info headers. The colours are those FFmpeg's
// BMP decoder gave (palette entries opaque, indices past the palette clear, a fourth byte that is
// zero everywhere no alpha), except that 4-bit colour masks reach full intensity (FFmpeg gave
// 240 for 15). Each row goes straight into the shrink; the budget is checked at every row.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/cpu_budget.h"
#include "platform/image_decoder.h"

namespace qv::platform {

// Decodes a BMP picture that `read_image_header` accepted, shrunk to at most `largest_side` a side.
// Runs that end before the last row (the end of the picture, or the data) refuse the picture.
std::expected<DecodedImage, std::string> decode_bmp_cover(std::span<const std::uint8_t> bytes, int largest_side,
                                                          CpuBudget& budget);

}  // namespace qv::platform
