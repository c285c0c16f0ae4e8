#pragma once
// The cover picture decoders that the media module carries: libjpeg-turbo and libpng, each
// handing its rows straight to the shrink, and the entry that picks one by the picture's header.
// The program reaches them through `decode_cover`, which loads the module first.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/cpu_budget.h"
#include "platform/image_decoder.h"
#include "platform/picture_shrink.h"

namespace qv::platform {

// `size` is what the header said; a picture whose decoder finds another size is refused.
std::expected<DecodedImage, std::string> decode_jpeg_cover(std::span<const std::uint8_t> bytes, PictureSize size,
                                                           int largest_side, CpuBudget& budget);
std::expected<DecodedImage, std::string> decode_png_cover(std::span<const std::uint8_t> bytes, PictureSize size,
                                                          int largest_side, CpuBudget& budget);

// decode_cover inside the module: nothing is thrown out of it (running out of memory is a failure).
std::expected<DecodedImage, std::string> decode_cover_in_module(std::span<const std::uint8_t> bytes, int max_side,
                                                                int largest_side, CpuBudget& budget);

}  // namespace qv::platform
