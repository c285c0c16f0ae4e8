#include "platform/image_decoder.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace qv::platform {
namespace {

std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t i) {
    return static_cast<std::uint32_t>(b[i]) << 8 | b[i + 1];
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t i) {
    return be16(b, i) << 16 | be16(b, i + 2);
}
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t i) {
    return static_cast<std::uint32_t>(b[i + 1]) << 8 | b[i];
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t i) {
    return le16(b, i + 2) << 16 | le16(b, i);
}

bool starts_with(std::span<const std::uint8_t> b, std::initializer_list<std::uint8_t> magic) {
    return b.size() >= magic.size() && std::equal(magic.begin(), magic.end(), b.begin());
}

std::unexpected<std::string> unreadable(const char* why) {
    return std::unexpected(std::string("unreadable picture: ") + why);
}

std::expected<ImageHeader, std::string> png_header(std::span<const std::uint8_t> b) {
    // The signature, then the IHDR chunk: length, type, width, height.
    if (b.size() < 24 || std::memcmp(&b[12], "IHDR", 4) != 0) return unreadable("no PNG header");
    return ImageHeader{ImageFormat::Png, be32(b, 16), be32(b, 20)};
}

// Start-of-frame markers (baseline, extended, progressive, lossless, arithmetic); C4 (DHT),
// C8 (reserved) and CC (DAC) share the range but are not frame headers.
bool is_frame_header(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::expected<ImageHeader, std::string> jpeg_header(std::span<const std::uint8_t> b) {
    // Walks the segments after SOI up to the frame header; every length is checked against
    // the bytes there are.
    std::size_t i = 2;
    for (;;) {
        if (i >= b.size() || b[i] != 0xFF) return unreadable("no JPEG frame header");
        while (i < b.size() && b[i] == 0xFF) ++i;  // fill bytes
        if (i >= b.size()) return unreadable("no JPEG frame header");
        const std::uint8_t marker = b[i++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        // A scan, an end or a second start before any frame header: nothing gives the size.
        if (marker == 0x00 || marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return unreadable("no JPEG frame header");
        if (b.size() - i < 2) return unreadable("no JPEG frame header");
        const std::size_t length = be16(b, i);
        if (length < 2 || b.size() - i < length) return unreadable("JPEG segment longer than the picture");
        if (is_frame_header(marker)) {
            // Length, precision, height, width.
            if (length < 7) return unreadable("JPEG frame header too short");
            return ImageHeader{ImageFormat::Jpeg, be16(b, i + 5), be16(b, i + 3)};
        }
        i += length;
    }
}

std::expected<ImageHeader, std::string> bmp_header(std::span<const std::uint8_t> b) {
    // 14 bytes of file header, then the info header, which starts with its own size.
    if (b.size() < 26) return unreadable("no BMP header");
    const std::uint32_t info_size = le32(b, 14);
    if (info_size == 12) return ImageHeader{ImageFormat::Bmp, le16(b, 18), le16(b, 20)};
    if (info_size < 16) return unreadable("unknown BMP header");
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int64_t>(static_cast<std::int32_t>(le32(b, 22)));
    if (width < 0) return unreadable("negative BMP width");
    // A negative height marks rows stored top first.
    return ImageHeader{ImageFormat::Bmp, static_cast<std::uint32_t>(width),
                       static_cast<std::uint32_t>(height < 0 ? -height : height)};
}

}  // namespace

std::expected<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::unexpected("empty picture");
    // Only the three formats the program takes: a picture in a music file is outside input, and
    // every further decoder would be more code it reaches.
    if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return png_header(bytes);
    if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return jpeg_header(bytes);
    if (starts_with(bytes, {'B', 'M'})) return bmp_header(bytes);
    return std::unexpected("not a PNG, JPEG or BMP picture");
}

}  // namespace qv::platform
