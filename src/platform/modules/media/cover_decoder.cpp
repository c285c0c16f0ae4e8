/*
 * Checks the size stated in the picture's header before any pixels are decoded, then hands the
 * same bytes to the decoder for the format found. Refusals, decoder errors and exceptions all come
 * back as text in the result.
 */
#include "platform/modules/media/cover_decoders.h"

#include <exception>
#include <new>

#include "platform/bmp_decoder.h"

namespace qv::platform {

std::expected<DecodedImage, std::string> decode_cover_in_module(std::span<const std::uint8_t> bytes, int max_side,
                                                                int largest_side, CpuBudget& budget) {
    try {
        const auto header = read_image_header(bytes);
        if (!header) return std::unexpected(header.error());
        // A negative `max_side` becomes 0 instead of wrapping to a huge unsigned limit; at 0 even
        // a 1 x 1 picture is refused.
        const auto limit = static_cast<std::uint32_t>(std::max(max_side, 0));
        if (header->width == 0 || header->height == 0 || header->width > limit || header->height > limit)
            return std::unexpected("picture of " + std::to_string(header->width) + " x " +
                                   std::to_string(header->height) + " refused (at most " + std::to_string(limit) +
                                   " x " + std::to_string(limit) + ")");
        // Neither side exceeds `limit`, which came from an int, so these casts cannot overflow.
        const PictureSize size{static_cast<int>(header->width), static_cast<int>(header->height)};
        switch (header->format) {
            case ImageFormat::Jpeg: return decode_jpeg_cover(bytes, size, largest_side, budget);
            case ImageFormat::Png: return decode_png_cover(bytes, size, largest_side, budget);
            case ImageFormat::Bmp: return decode_bmp_cover(bytes, largest_side, budget);
        }
        return std::unexpected("not a PNG, JPEG or BMP picture");
    } catch (const std::bad_alloc&) {
        // This handler must precede the one for `std::exception`, its base class, which would
        // otherwise catch it.
        return std::unexpected("undecodable picture: out of memory");
    } catch (const std::exception& e) {
        return std::unexpected(std::string("undecodable picture: ") + e.what());
    } catch (...) {
        return std::unexpected("undecodable picture: unknown error");
    }
}

}  // namespace qv::platform
