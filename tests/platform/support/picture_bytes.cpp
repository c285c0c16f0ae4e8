/*
 * Builds picture files in memory from plain descriptions, without an encoder. `png` puts a filter
 * byte before each row, passes the result through `zlib_stored`, which ends with the `adler32`
 * sum, and wraps it in chunks. `bmp` writes headers, masks, palette and pixels in file order and
 * works out the pixel offset itself; `bmp_rows` and the `bmp_of_` functions prepare its input. A
 * description is not checked, so one that contradicts itself is written as it stands.
 */
#include "platform/support/picture_bytes.h"

#include <fstream>
#include <iterator>

#include "support/png_chunks.h"

namespace qv::test {

using testing::png::put_be32;
using testing::png::put_chunk;

// Appends the low `n` bytes, lowest first, and drops the rest: 0x0F00 with `n` 2 gives 00 0F. `n`
// may be at most 4.
void put_le(Bytes& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reducing at each byte keeps both sums below 65521, so each fits 16 bits. The bytes {1, 2} take
// (a, b) from (1, 0) through (2, 2) to (4, 6): 0x00060004.
std::uint32_t adler32(const Bytes& data) {
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

Bytes zlib_stored(const Bytes& raw) {
    Bytes z = {0x78, 0x01};
    std::size_t at = 0;
    // A block's length has 16 bits, so 70000 bytes become blocks of 65535 and 4465. The condition
    // comes last because empty input still needs one final block, of length 0.
    do {
        const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
        z.push_back(at + n == raw.size() ? 1 : 0);  // the last block says so
        put_le(z, static_cast<std::uint32_t>(n), 2);
        // Deflate wants the length again with its bits inverted: 4465 is 0x1171, then 0xEE8E.
        put_le(z, static_cast<std::uint32_t>(~n) & 0xFFFF, 2);
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    put_be32(z, adler32(raw));
    return z;
}

namespace {

int channels(std::uint8_t colour_type) {
    switch (colour_type) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

// The bits of pixel `x` of a packed row, `bits` wide (a whole number of bytes from 8 bits up).
std::uint64_t pixel_bits(const Bytes& row, std::uint32_t x, int bits) {
    // Bits count from the top of each byte: at 2 bits a pixel, pixel 1 of 0b00011000 is 01. The
    // widest pixel, 16-bit RGBA, just fills `v`.
    std::uint64_t v = 0;
    const std::uint64_t first = static_cast<std::uint64_t>(x) * bits;
    for (int i = 0; i < bits; ++i) {
        const std::uint64_t at = first + i;
        v = v << 1 | ((row[at / 8] >> (7 - at % 8)) & 1u);
    }
    return v;
}

// `used` counts the bits in `row`, so both must start empty for each row. Bytes are added as zero,
// which leaves the padding bits at the end 0.
void append_bits(Bytes& row, std::uint64_t& used, std::uint64_t v, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        if (used % 8 == 0) row.push_back(0);
        row.back() |= static_cast<std::uint8_t>(((v >> i) & 1u) << (7 - used % 8));
        ++used;
    }
}

}  // namespace

Bytes png(const PngPicture& p) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put_be32(ihdr, p.width);
    put_be32(ihdr, p.height);
    ihdr.insert(ihdr.end(), {p.depth, p.colour_type, 0, 0, static_cast<std::uint8_t>(p.interlaced ? 1 : 0)});
    put_chunk(out, "IHDR", ihdr);
    if (!p.palette.empty()) put_chunk(out, "PLTE", p.palette);
    if (!p.transparency.empty()) put_chunk(out, "tRNS", p.transparency);
    Bytes raw;
    if (!p.interlaced) {
        for (const Bytes& row : p.rows) {
            raw.push_back(0);  // filter: none
            raw.insert(raw.end(), row.begin(), row.end());
        }
    } else {
        // Adam7: start and step of each pass, across and down; a pass with no pixel has no rows.
        static constexpr std::uint32_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        const int bits = p.depth * channels(p.colour_type);
        for (const auto& pass : kPasses) {
            // In a 3 x 2 picture the second pass starts at column 4 and has no pixels. Without
            // this check it would still write a filter byte and shift all data after it.
            if (pass[0] >= p.width || pass[1] >= p.height) continue;
            for (std::uint32_t y = pass[1]; y < p.height; y += pass[3]) {
                Bytes row;
                std::uint64_t used = 0;
                for (std::uint32_t x = pass[0]; x < p.width; x += pass[2])
                    append_bits(row, used, pixel_bits(p.rows[y], x, bits), bits);
                raw.push_back(0);
                raw.insert(raw.end(), row.begin(), row.end());
            }
        }
    }
    put_chunk(out, "IDAT", zlib_stored(raw));
    put_chunk(out, "IEND", {});
    return out;
}

Bytes bmp(const BmpPicture& p) {
    // A 40-byte header has the masks behind it, so they count in the offset: 14 + 40 + 12 = 66 for
    // three masks. A larger header holds them inside its own size.
    const bool masks_after_header = p.info_size == 40 && !p.masks.empty();
    const auto offset = static_cast<std::uint32_t>(14 + p.info_size + (masks_after_header ? p.masks.size() : 0) +
                                                   p.palette.size());
    Bytes out = {'B', 'M'};
    put_le(out, offset + static_cast<std::uint32_t>(p.pixels.size()), 4);
    put_le(out, 0, 4);
    put_le(out, offset, 4);
    put_le(out, p.info_size, 4);
    if (p.info_size == 12) {
        put_le(out, static_cast<std::uint32_t>(p.width), 2);
        put_le(out, static_cast<std::uint32_t>(p.height), 2);
        put_le(out, 1, 2);
        put_le(out, p.depth, 2);
    } else {
        put_le(out, static_cast<std::uint32_t>(p.width), 4);
        put_le(out, static_cast<std::uint32_t>(p.height), 4);
        put_le(out, 1, 2);
        put_le(out, p.depth, 2);
        put_le(out, p.compression, 4);
        put_le(out, static_cast<std::uint32_t>(p.pixels.size()), 4);
        put_le(out, 2835, 4);
        put_le(out, 2835, 4);
        put_le(out, p.colours_used, 4);
        put_le(out, 0, 4);
        Bytes rest = p.info_size > 40 ? p.masks : Bytes{};
        // A 108-byte header leaves 68 bytes here: four masks take 16, zeros the rest. A size other
        // than 12 must be at least 40, or the unsigned subtraction wraps to a huge length.
        rest.resize(p.info_size - 40, 0);
        out.insert(out.end(), rest.begin(), rest.end());
    }
    if (masks_after_header) out.insert(out.end(), p.masks.begin(), p.masks.end());
    out.insert(out.end(), p.palette.begin(), p.palette.end());
    out.insert(out.end(), p.pixels.begin(), p.pixels.end());
    return out;
}

Bytes bmp_rows(int width, int height, int depth, bool top_down, const std::vector<Rgba>& pixels) {
    const int bytes_per_pixel = depth / 8;
    // Rounds up to a multiple of 4: three 24-bit pixels take 9 bytes, so the stride is 12, with 3
    // bytes of padding.
    const int stride = (width * bytes_per_pixel + 3) / 4 * 4;
    Bytes out;
    for (int r = 0; r < height; ++r) {
        const int y = top_down ? r : height - 1 - r;
        for (int x = 0; x < width; ++x) {
            const Rgba& c = pixels[static_cast<std::size_t>(y * width + x)];
            out.insert(out.end(), {c[2], c[1], c[0]});
            if (bytes_per_pixel == 4) out.push_back(c[3]);
        }
        out.insert(out.end(), static_cast<std::size_t>(stride - width * bytes_per_pixel), 0);
    }
    return out;
}

Bytes bmp_of_pixels(int width, int height, int depth, const std::vector<Rgba>& pixels) {
    BmpPicture p;
    p.width = width;
    p.height = height;
    p.depth = static_cast<std::uint16_t>(depth);
    p.pixels = bmp_rows(width, height, depth, false, pixels);
    return bmp(p);
}

Bytes bmp_of_runs(int width, int height, const Bytes& palette, Bytes runs) {
    BmpPicture p;
    p.width = width;
    p.height = height;
    p.depth = 8;
    p.compression = 1;
    p.palette = palette;
    p.colours_used = static_cast<std::uint32_t>(palette.size() / 4);
    p.pixels = std::move(runs);
    return bmp(p);
}

std::string ppm(int width, int height, const std::vector<Rgba>& pixels) {
    std::string out = "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    for (const Rgba& c : pixels) out.append({static_cast<char>(c[0]), static_cast<char>(c[1]), static_cast<char>(c[2])});
    return out;
}

Bytes read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives an empty result.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qv::test
