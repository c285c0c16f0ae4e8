#include "platform/image_decoder.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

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
bool is_progressive_frame(std::uint8_t marker) {
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// Every scan walks all of the picture's blocks again however few bytes it takes (a whole decode in
// sequential coding), so a scan repeated makes a small file cost seconds. Sequential coding puts
// each component in one scan (at most 4); libjpeg's progressive scripts write 6 scans for grey,
// 10 for colour and 18 for CMYK. The limits leave room for odd writers; the decoder's CPU budget
// bounds whatever they let through.
constexpr std::size_t kMaxSequentialScans = 8;
constexpr std::size_t kMaxProgressiveScans = 100;

constexpr std::uint8_t kStartOfScan = 0xDA;

// The next marker from `i`: 0xFF and a marker code, found as the decoder finds it, past fill
// bytes, entropy-coded data (where 0xFF is stuffed as 0xFF00 and restart markers are codes too)
// and bytes out of place. `b.size()` when there is none.
std::size_t next_marker(std::span<const std::uint8_t> b, std::size_t i) {
    while (i + 1 < b.size()) {
        const void* ff = std::memchr(&b[i], 0xFF, b.size() - 1 - i);
        if (!ff) break;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - b.data());
        if (b[i + 1] >= 0xC0 && b[i + 1] != 0xFF) return i;
        ++i;
    }
    return b.size();
}

std::expected<ImageHeader, std::string> jpeg_header(std::span<const std::uint8_t> b) {
    // Walks every marker after SOI to the end of the picture, where the decoder stops reading:
    // the size comes from the first frame header, and the scans are counted. Every segment's
    // length is checked against the bytes there are (the decoder skips a segment by its length,
    // so what a segment holds is never a scan).
    std::optional<ImageHeader> frame;
    std::size_t limit = kMaxProgressiveScans;
    std::size_t scans = 0;
    for (std::size_t i = next_marker(b, 2); i < b.size(); i = next_marker(b, i)) {
        const std::uint8_t marker = b[i + 1];
        i += 2;
        if (marker == 0xD9) break;                       // end of picture
        if (marker >= 0xD0 && marker <= 0xD8) continue;  // restart and start of picture: no length
        if (marker == kStartOfScan) {
            // A scan before any frame header: nothing gives the size.
            if (!frame) return unreadable("no JPEG frame header");
            ++scans;
        }
        const std::size_t length = b.size() - i >= 2 ? be16(b, i) : 0;
        if (length < 2 || b.size() - i < length) return unreadable("JPEG segment longer than the picture");
        if (is_frame_header(marker)) {
            // Length, precision, height, width.
            if (length < 7) return unreadable("JPEG frame header too short");
            if (!frame) frame = ImageHeader{ImageFormat::Jpeg, be16(b, i + 5), be16(b, i + 3)};
            // A sequential frame anywhere makes the decoder's scans whole decodes from there on.
            if (!is_progressive_frame(marker)) limit = kMaxSequentialScans;
        }
        if (scans > limit) break;
        i += length;
    }
    if (scans > limit) return std::unexpected("JPEG of more than " + std::to_string(limit) + " scans refused");
    if (!frame) return unreadable("no JPEG frame header");
    return *frame;
}

// BMP compressions: none, runs of 8-bit and of 4-bit indices, colour masks.
enum BmpCompression : std::uint32_t { kBmpRgb = 0, kBmpRle8 = 1, kBmpRle4 = 2, kBmpBitfields = 3 };

std::expected<ImageHeader, std::string> bmp_header(std::span<const std::uint8_t> b) {
    // 14 bytes of file header (with the offset of the pixels at 10), then the info header, which
    // starts with its own size.
    if (b.size() < 26) return unreadable("no BMP header");
    const std::uint32_t info_size = le32(b, 14);
    ImageHeader header{ImageFormat::Bmp, 0, 0};
    std::uint32_t planes = 0, depth = 0, compression = kBmpRgb;
    if (info_size == 12) {
        header.width = le16(b, 18);
        header.height = le16(b, 20);
        planes = le16(b, 22);
        depth = le16(b, 24);
    } else {
        if (info_size < 16) return unreadable("unknown BMP header");
        if (b.size() < 30 || (info_size >= 20 && b.size() < 34)) return unreadable("no BMP header");
        const auto width = static_cast<std::int32_t>(le32(b, 18));
        const auto height = static_cast<std::int64_t>(static_cast<std::int32_t>(le32(b, 22)));
        if (width < 0) return unreadable("negative BMP width");
        // A negative height marks rows stored top first.
        header.width = static_cast<std::uint32_t>(width);
        header.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
        planes = le16(b, 26);
        depth = le16(b, 28);
        if (info_size >= 20) compression = le32(b, 30);
    }
    if (planes != 1) return unreadable("BMP of more than one plane");
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
        return std::unexpected("BMP of " + std::to_string(depth) + " bits per pixel refused");
    // Each compression belongs to its depths: runs of indices to 8 and 4 bits, colour masks to 16
    // and 32. Runs at another depth would let a few bytes stand for a whole picture of pixels.
    const bool fits = compression == kBmpRgb || (compression == kBmpRle8 && depth == 8) ||
                      (compression == kBmpRle4 && depth == 4) ||
                      (compression == kBmpBitfields && (depth == 16 || depth == 32));
    if (!fits)
        return std::unexpected("BMP compression " + std::to_string(compression) + " at " + std::to_string(depth) +
                               " bits per pixel refused");
    const std::uint32_t offset = le32(b, 10);
    if (offset < 14 + info_size || offset > b.size()) return unreadable("BMP pixels outside the file");
    if (compression == kBmpRgb || compression == kBmpBitfields) {
        // Uncompressed rows: the pixels must be there, at least as rows without their padding
        // (which the decoder also takes).
        const std::uint64_t row = (static_cast<std::uint64_t>(header.width) * depth + 7) / 8;
        const std::uint64_t have = b.size() - offset;
        if (row > 0 && header.height > have / row)
            return std::unexpected("BMP of " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                                   " refused: " + std::to_string(depth) + " bits per pixel over " +
                                   std::to_string(have) + " bytes of pixels");
    }
    return header;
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
