#pragma once
// PNG and BMP files written byte by byte for the picture decoder's tests: every colour type,
// depth, header size and compression, with nothing but what the test states (PNG data stored
// uncompressed, so no zlib is needed). JPEG files come from cjpeg and ffmpeg instead.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

void put_le(Bytes& out, std::uint32_t v, int n);
std::uint32_t adler32(const Bytes& data);

struct PngPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 8;
    std::uint8_t colour_type = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    std::vector<Bytes> rows;       // packed, without filter bytes, top row first
    Bytes palette;
    Bytes transparency;
    bool interlaced = false;  // written as Adam7's seven passes
};

// A zlib stream of stored blocks.
Bytes zlib_stored(const Bytes& raw);
Bytes png(const PngPicture& picture);

struct BmpPicture {
    std::uint32_t info_size = 40;  // 12 (OS/2 core), 40, 56, 108 or 124
    std::int32_t width = 0;
    std::int32_t height = 0;  // negative: rows stored top first
    std::uint16_t depth = 24;
    std::uint32_t compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
    std::uint32_t colours_used = 0;
    Bytes masks;    // red, green, blue (and alpha) masks: after a 40-byte header, inside a larger one
    Bytes palette;  // as stored: 4 bytes an entry (3 with the 12-byte header)
    Bytes pixels;   // as stored
};
Bytes bmp(const BmpPicture& picture);

// BMP rows of 24 or 32 bits from RGBA pixels (top row first), padded to 4 bytes and stored
// bottom row first unless `top_down`.
Bytes bmp_rows(int width, int height, int depth, bool top_down, const std::vector<Rgba>& pixels);

// A BMP of uncompressed 24- or 32-bit rows of `pixels` (top row first), stored bottom row first.
Bytes bmp_of_pixels(int width, int height, int depth, const std::vector<Rgba>& pixels);
// A BMP of 8-bit runs: `palette` as stored (4 bytes an entry), `runs` the stream.
Bytes bmp_of_runs(int width, int height, const Bytes& palette, Bytes runs);

// A binary PPM of `width` x `height` (pixels as RGB triples) for cjpeg and ffmpeg.
std::string ppm(int width, int height, const std::vector<Rgba>& pixels);

Bytes read_file_bytes(const std::filesystem::path& path);

}  // namespace qv::test
