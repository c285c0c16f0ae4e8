// libFuzzer target: the cover picture decoders (signature, header rules, libjpeg-turbo, libpng,
// our BMP decoder, the shrink) over any bytes, under a small CPU budget so that each run stays
// short; a picture given up is a failure like any other.
#include <cstdint>
#include <cstdlib>

#include "platform/modules/media/cover_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // A small side limit keeps each run fast; the limit is checked the same way at any value.
    // Every other input is shrunk, the rest come at their own size.
    constexpr int kMaxSide = 512;
    const int largest = size % 2 ? 48 : kMaxSide;
    const auto header = qv::platform::read_image_header(bytes);
    qv::platform::CpuBudget budget(0.05);
    auto image = qv::platform::decode_cover_in_module(bytes, kMaxSide, largest, budget);
    if (!image) return 0;
    // A picture comes only from a header that was read, within the limit, at the size it gave
    // shrunk as the card's are.
    if (!header || header->width < 1 || header->height < 1 || header->width > kMaxSide || header->height > kMaxSide)
        std::abort();
    const auto want = qv::platform::shrunk_size(static_cast<int>(header->width), static_cast<int>(header->height), largest);
    if (image->width != want.width || image->height != want.height) std::abort();
    if (image->rgba.size() != static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4)
        std::abort();
    // Every byte of the result is read, so that uninitialised pixels show under valgrind.
    unsigned sum = 0;
    for (std::uint8_t b : image->rgba) sum += b;
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}
