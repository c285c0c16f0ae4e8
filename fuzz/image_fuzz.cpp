// libFuzzer target: the cover picture decoder (signature, header, FFmpeg's PNG, JPEG and BMP
// decoders, conversion to RGBA) over any bytes.
#include <cstdint>
#include <cstdlib>

#include "platform/modules/media/ffmpeg_media.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // A small side limit keeps each run fast; the limit is checked the same way at any value.
    constexpr int kMaxSide = 512;
    const auto header = qv::platform::read_image_header(bytes);
    auto image = qv::platform::decode_image_with_ffmpeg(bytes, kMaxSide);
    if (!image) return 0;
    // A picture comes only from a header that was read, at the size it gave, within the limit.
    if (!header || image->width < 1 || image->height < 1 || image->width > kMaxSide || image->height > kMaxSide)
        std::abort();
    if (static_cast<std::uint32_t>(image->width) != header->width ||
        static_cast<std::uint32_t>(image->height) != header->height)
        std::abort();
    if (image->rgba.size() != static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4)
        std::abort();
    // Every byte of the result is read, so that uninitialised pixels show under valgrind.
    unsigned sum = 0;
    for (std::uint8_t b : image->rgba) sum += b;
    volatile unsigned sink = sum;
    (void)sink;
    return 0;
}
