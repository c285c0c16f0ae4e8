// The picture decoder: every PNG, JPEG and BMP variant it meets in cover pictures comes out as
// RGBA at its own size, the right way up and in its own colours; the size is checked from the
// header; damaged and hostile pictures are refused whole (the sanitizer builds run these too).
#include "platform/image_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/support/fixtures.h"

namespace qv::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

void put_be32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
void put_le(Bytes& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A PNG of any colour type and bit depth, its rows given packed (without filter bytes), stored
// uncompressed so that the test needs no zlib.
Bytes png(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour_type,
          const std::vector<Bytes>& rows, const Bytes& palette = {}, const Bytes& transparency = {}) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](const char* type, const Bytes& data) {
        put_be32(out, static_cast<std::uint32_t>(data.size()));
        const std::size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        put_be32(out, crc32(&out[start], out.size() - start));
    };
    Bytes ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr.insert(ihdr.end(), {depth, colour_type, 0, 0, 0});
    chunk("IHDR", ihdr);
    if (!palette.empty()) chunk("PLTE", palette);
    if (!transparency.empty()) chunk("tRNS", transparency);
    Bytes raw;
    for (const Bytes& row : rows) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), row.begin(), row.end());
    }
    // zlib stream of one stored block (the pictures here are far below 64 KiB).
    Bytes z = {0x78, 0x01, 0x01};
    put_le(z, static_cast<std::uint32_t>(raw.size()), 2);
    put_le(z, static_cast<std::uint32_t>(~raw.size()) & 0xFFFF, 2);
    z.insert(z.end(), raw.begin(), raw.end());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, b << 16 | a);
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}

enum class BmpKind { Bgr24, Bgrx32, Bgr24Os2 };

// A BMP of `pixels` (top row first), stored bottom-up unless `top_down`.
Bytes bmp(int w, int h, BmpKind kind, bool top_down, const std::vector<Rgba>& pixels) {
    const int bytes_per_pixel = kind == BmpKind::Bgrx32 ? 4 : 3;
    const int stride = (w * bytes_per_pixel + 3) / 4 * 4;
    const std::uint32_t info = kind == BmpKind::Bgr24Os2 ? 12 : 40;
    const std::uint32_t offset = 14 + info;
    Bytes out = {'B', 'M'};
    put_le(out, offset + static_cast<std::uint32_t>(stride * h), 4);
    put_le(out, 0, 4);
    put_le(out, offset, 4);
    put_le(out, info, 4);
    if (kind == BmpKind::Bgr24Os2) {
        put_le(out, static_cast<std::uint32_t>(w), 2);
        put_le(out, static_cast<std::uint32_t>(h), 2);
        put_le(out, 1, 2);
        put_le(out, 24, 2);
    } else {
        put_le(out, static_cast<std::uint32_t>(w), 4);
        put_le(out, static_cast<std::uint32_t>(top_down ? -h : h), 4);
        put_le(out, 1, 2);
        put_le(out, static_cast<std::uint32_t>(bytes_per_pixel * 8), 2);
        put_le(out, 0, 4);  // BI_RGB
        put_le(out, static_cast<std::uint32_t>(stride * h), 4);
        put_le(out, 2835, 4);
        put_le(out, 2835, 4);
        put_le(out, 0, 4);
        put_le(out, 0, 4);
    }
    for (int r = 0; r < h; ++r) {
        const int y = top_down ? r : h - 1 - r;
        for (int x = 0; x < w; ++x) {
            const Rgba& p = pixels[static_cast<std::size_t>(y * w + x)];
            out.insert(out.end(), {p[2], p[1], p[0]});
            if (bytes_per_pixel == 4) out.push_back(p[3]);
        }
        out.insert(out.end(), static_cast<std::size_t>(stride - w * bytes_per_pixel), 0);
    }
    return out;
}

// A BMP with a 40-byte info header of any depth and compression, followed by `extra` (palette
// or colour masks) and then `pixels` as given.
Bytes bmp_raw(std::int32_t w, std::int32_t h, std::uint16_t depth, std::uint32_t compression, const Bytes& extra,
              const Bytes& pixels) {
    const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(extra.size());
    Bytes out = {'B', 'M'};
    put_le(out, offset + static_cast<std::uint32_t>(pixels.size()), 4);
    put_le(out, 0, 4);
    put_le(out, offset, 4);
    put_le(out, 40, 4);
    put_le(out, static_cast<std::uint32_t>(w), 4);
    put_le(out, static_cast<std::uint32_t>(h), 4);
    put_le(out, 1, 2);
    put_le(out, depth, 2);
    put_le(out, compression, 4);
    put_le(out, static_cast<std::uint32_t>(pixels.size()), 4);
    put_le(out, 2835, 4);
    put_le(out, 2835, 4);
    put_le(out, depth <= 8 ? static_cast<std::uint32_t>(extra.size() / 4) : 0, 4);
    put_le(out, 0, 4);
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

Rgba pixel(const DecodedImage& image, int x, int y) {
    const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

void expect_pixels(const DecodedImage& image, const std::vector<Rgba>& want, int tolerance = 0) {
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Rgba got = pixel(image, x, y);
            const Rgba& w = want[static_cast<std::size_t>(y * image.width + x)];
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(got[c], w[c], tolerance) << "pixel (" << x << ", " << y << ") channel " << c;
        }
}

// 3 × 2, every pixel different: a reversed picture, swapped channels or a lost alpha show.
const std::vector<Rgba> kColours = {{255, 0, 0, 255},   {0, 255, 0, 255},    {0, 0, 255, 255},
                                    {255, 255, 0, 255}, {20, 120, 220, 255}, {255, 255, 255, 255}};

Bytes rgb_row(std::initializer_list<Rgba> pixels, bool alpha) {
    Bytes row;
    for (const Rgba& p : pixels) {
        row.insert(row.end(), {p[0], p[1], p[2]});
        if (alpha) row.push_back(p[3]);
    }
    return row;
}

TEST(ImageDecoder, PngOfEveryColourTypeAndDepth) {
    const std::vector<Rgba> translucent = {{255, 0, 0, 255},   {0, 255, 0, 128},    {0, 0, 255, 0},
                                           {255, 255, 0, 255}, {20, 120, 220, 64}, {255, 255, 255, 255}};
    const std::vector<Rgba> greys = {{0, 0, 0, 255},       {128, 128, 128, 255}, {255, 255, 255, 255},
                                     {37, 37, 37, 255},    {200, 200, 200, 255}, {1, 1, 1, 255}};
    const std::vector<Rgba> grey_alpha = {{0, 0, 0, 255},    {128, 128, 128, 0}, {255, 255, 255, 100},
                                          {37, 37, 37, 255}, {200, 200, 200, 1}, {1, 1, 1, 255}};
    const std::vector<Rgba> black_white = {{0, 0, 0, 255},       {255, 255, 255, 255}, {0, 0, 0, 255},
                                           {255, 255, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}};
    // Palette: red, green, blue half see-through, yellow, and two entries past the tRNS list (opaque).
    const Bytes palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 20, 120, 220, 255, 255, 255};
    const std::vector<Rgba> paletted = {{255, 0, 0, 255},   {0, 255, 0, 0},      {0, 0, 255, 128},
                                        {255, 255, 0, 255}, {20, 120, 220, 255}, {255, 255, 255, 255}};
    struct Case {
        const char* name;
        Bytes file;
        std::vector<Rgba> want;
        int tolerance;
    };
    const Case cases[] = {
        {"RGB 8-bit", png(3, 2, 8, 2, {rgb_row({kColours[0], kColours[1], kColours[2]}, false),
                                       rgb_row({kColours[3], kColours[4], kColours[5]}, false)}),
         kColours, 0},
        {"RGBA 8-bit", png(3, 2, 8, 6, {rgb_row({translucent[0], translucent[1], translucent[2]}, true),
                                        rgb_row({translucent[3], translucent[4], translucent[5]}, true)}),
         translucent, 0},
        {"grey 8-bit", png(3, 2, 8, 0, {{0, 128, 255}, {37, 200, 1}}), greys, 0},
        {"grey and alpha 8-bit", png(3, 2, 8, 4, {{0, 255, 128, 0, 255, 100}, {37, 255, 200, 1, 1, 255}}),
         grey_alpha, 0},
        {"grey 16-bit", png(3, 2, 16, 0, {{0, 0, 0x80, 0x00, 0xFF, 0xFF}, {0x25, 0x10, 0xC8, 0x00, 0x01, 0x00}}),
         greys, 1},
        {"RGB 16-bit", png(3, 2, 16, 2, {{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF},
                                         {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x14, 0, 0x78, 0, 0xDC, 0,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
         kColours, 1},
        {"grey 1-bit", png(3, 2, 1, 0, {{0b0100'0000}, {0b1100'0000}}), black_white, 0},
        {"palette 8-bit with tRNS", png(3, 2, 8, 3, {{0, 1, 2}, {3, 4, 5}}, palette, {255, 0, 128}), paletted, 0},
        {"palette 2-bit with tRNS", png(3, 2, 2, 3, {{0b00'01'10'00}, {0b11'00'01'00}}, palette, {255, 0, 128}),
         {paletted[0], paletted[1], paletted[2], paletted[3], paletted[0], paletted[1]}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = read_image_header(c.file);
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->format, ImageFormat::Png);
        const auto image = decode_image(c.file, 4096);
        ASSERT_TRUE(image) << image.error();
        ASSERT_EQ(image->width, 3);
        ASSERT_EQ(image->height, 2);
        ASSERT_EQ(image->rgba.size(), 3u * 2 * 4);
        expect_pixels(*image, c.want, c.tolerance);
    }
}

TEST(ImageDecoder, BmpVariantsComeOutTheRightWayUp) {
    // 32-bit: a fourth byte of zero everywhere is no alpha channel (what most writers store); one
    // that is used is kept.
    std::vector<Rgba> zero_alpha = kColours;
    for (Rgba& p : zero_alpha) p[3] = 0;
    std::vector<Rgba> some_alpha = kColours;
    some_alpha[1][3] = 128;
    some_alpha[4][3] = 0;
    struct Case {
        const char* name;
        Bytes file;
        std::vector<Rgba> want;
    };
    const Case cases[] = {
        {"24-bit bottom-up (rows padded to 4 bytes)", bmp(3, 2, BmpKind::Bgr24, false, kColours), kColours},
        {"24-bit top-down", bmp(3, 2, BmpKind::Bgr24, true, kColours), kColours},
        {"24-bit with the old 12-byte header", bmp(3, 2, BmpKind::Bgr24Os2, false, kColours), kColours},
        {"32-bit bottom-up, fourth byte unused", bmp(3, 2, BmpKind::Bgrx32, false, zero_alpha), kColours},
        {"32-bit top-down, fourth byte unused", bmp(3, 2, BmpKind::Bgrx32, true, zero_alpha), kColours},
        {"32-bit with alpha", bmp(3, 2, BmpKind::Bgrx32, false, some_alpha), some_alpha},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = read_image_header(c.file);
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->format, ImageFormat::Bmp);
        EXPECT_EQ(header->width, 3u);
        EXPECT_EQ(header->height, 2u);
        const auto image = decode_image(c.file, 4096);
        ASSERT_TRUE(image) << image.error();
        ASSERT_EQ(image->width, 3);
        ASSERT_EQ(image->height, 2);
        expect_pixels(*image, c.want);
    }
}

TEST(ImageDecoder, BmpCompressionMustFitItsDepthAndThePixelsMustBeThere) {
    // The palette of kColours, as BMP stores it (blue, green, red, unused).
    Bytes palette;
    for (const Rgba& c : kColours) palette.insert(palette.end(), {c[2], c[1], c[0], 0});
    // 8-bit runs, bottom row first: the bottom row as three literal indices (padded to an even
    // count of bytes), the top row as three runs of one; each row ends, then the picture.
    const Bytes rle8 = {0x00, 0x03, 3, 4, 5, 0x00, 0x00, 0x00, 0x01, 0, 0x01, 1, 0x01, 2, 0x00, 0x00, 0x00, 0x01};
    // 16-bit 5-6-5 with its three colour masks after the header, bottom row first, rows padded
    // to 4 bytes.
    const Bytes masks = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0x00, 0, 0};
    auto rgb565 = [](const Rgba& c) {
        const auto v = static_cast<std::uint16_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
        return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    };
    Bytes pixels565;
    for (int y : {1, 0}) {
        for (int x = 0; x < 3; ++x) {
            const Bytes p = rgb565(kColours[static_cast<std::size_t>(y * 3 + x)]);
            pixels565.insert(pixels565.end(), p.begin(), p.end());
        }
        pixels565.insert(pixels565.end(), {0, 0});
    }
    std::vector<Rgba> colours565;
    for (const Rgba& c : kColours) {
        const Bytes p = rgb565(c);
        const unsigned v = p[0] | p[1] << 8;
        const auto expand = [](unsigned bits, int width) {
            return static_cast<std::uint8_t>(bits * 255 / ((1u << width) - 1));
        };
        colours565.push_back({expand(v >> 11, 5), expand(v >> 5 & 63, 6), expand(v & 31, 5), 255});
    }
    // 24-bit rows stored without their padding to 4 bytes, as some writers do.
    Bytes unpadded;
    for (int y : {1, 0})
        for (int x = 0; x < 3; ++x) {
            const Rgba& c = kColours[static_cast<std::size_t>(y * 3 + x)];
            unpadded.insert(unpadded.end(), {c[2], c[1], c[0]});
        }
    struct Good {
        const char* name;
        Bytes file;
        std::vector<Rgba> want;
        int tolerance;
    };
    const Good good[] = {
        {"8-bit runs", bmp_raw(3, 2, 8, 1, palette, rle8), kColours, 0},
        {"16-bit colour masks", bmp_raw(3, 2, 16, 3, masks, pixels565), colours565, 2},
        {"24-bit rows without padding", bmp_raw(3, 2, 24, 0, {}, unpadded), kColours, 0},
    };
    for (const Good& c : good) {
        SCOPED_TRACE(c.name);
        const auto image = decode_image(c.file, 4096);
        ASSERT_TRUE(image) << image.error();
        ASSERT_EQ(image->width, 3);
        ASSERT_EQ(image->height, 2);
        expect_pixels(*image, c.want, c.tolerance);
    }

    // A run of 255 pixels of index 0, then the end of the picture: a whole picture of black from
    // a few bytes, which 8-bit runs may give but 32-bit pixels may not.
    const Bytes few_runs = {0xFF, 0x00, 0x00, 0x01};
    Bytes two_planes = bmp_raw(3, 2, 24, 0, {}, unpadded);
    two_planes[26] = 2;
    Bytes pixels_past_the_end = bmp_raw(3, 2, 24, 0, {}, unpadded);
    pixels_past_the_end[10] = 200;
    struct Bad {
        const char* name;
        Bytes file;
        const char* error;
    };
    const Bad bad[] = {
        {"8-bit runs at 32 bits, 4096 x 4096 in 58 bytes", bmp_raw(4096, 4096, 32, 1, {}, few_runs),
         "BMP compression 1 at 32 bits per pixel refused"},
        {"8-bit runs at 24 bits", bmp_raw(4096, 4096, 24, 1, {}, few_runs), "compression 1 at 24 bits"},
        {"4-bit runs at 8 bits", bmp_raw(4096, 4096, 8, 2, palette, few_runs), "compression 2 at 8 bits"},
        {"colour masks at 24 bits", bmp_raw(3, 2, 24, 3, masks, unpadded), "compression 3 at 24 bits"},
        {"a JPEG inside", bmp_raw(3, 2, 24, 4, {}, unpadded), "compression 4 at 24 bits"},
        {"2 bits per pixel", bmp_raw(3, 2, 2, 0, palette, unpadded), "BMP of 2 bits per pixel refused"},
        {"4096 x 4096 at 24 bits over 18 bytes", bmp_raw(4096, 4096, 24, 0, {}, unpadded),
         "BMP of 4096 x 4096 refused: 24 bits per pixel over 18 bytes of pixels"},
        {"one row short", bmp_raw(3, 3, 24, 0, {}, unpadded), "BMP of 3 x 3 refused"},
        {"two planes", two_planes, "more than one plane"},
        {"pixels past the end", pixels_past_the_end, "BMP pixels outside the file"},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.name);
        const auto header = read_image_header(c.file);
        ASSERT_FALSE(header);
        EXPECT_NE(header.error().find(c.error), std::string::npos) << header.error();
        const auto image = decode_image(c.file, 4096);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), header.error());
    }
}

// JPEG pictures come from ffmpeg: four 8 × 8 blocks of plain colour, so that chroma subsampling
// keeps each block's colour.
class JpegPictures : public ::testing::Test {
protected:
    static constexpr int kW = 32, kH = 16;
    static Rgba block_colour(int x, int y) {
        static const Rgba colours[] = {{230, 30, 30, 255},  {30, 200, 40, 255},  {40, 60, 220, 255},
                                       {240, 240, 240, 255}, {250, 220, 20, 255}, {10, 10, 10, 255},
                                       {120, 60, 160, 255}, {128, 128, 128, 255}};
        return colours[(y / 8) * 4 + x / 8];
    }

    Bytes make_jpeg(const std::string& args, const std::string& name) {
        std::vector<Rgba> pixels;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) pixels.push_back(block_colour(x, y));
        const Bytes source = bmp(kW, kH, BmpKind::Bgr24, false, pixels);
        test::write_bytes(dir_ / (name + ".bmp"), std::string(source.begin(), source.end()));
        const auto out = dir_ / (name + ".jpg");
        EXPECT_TRUE(test::run_quiet("ffmpeg -nostdin -y -i " + test::shell_quote((dir_ / (name + ".bmp")).string()) +
                                    " " + args + " " + test::shell_quote(out.string())));
        const std::string bytes = test::read_bytes(out);
        return Bytes(bytes.begin(), bytes.end());
    }

    // A real-world-looking JPEG of ffmpeg's test card (its Huffman tables are made for its data).
    Bytes test_card_jpeg(const std::string& args) {
        const auto out = dir_ / "card.jpg";
        EXPECT_TRUE(test::run_quiet("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 " + args +
                                    " " + test::shell_quote(out.string())));
        const std::string bytes = test::read_bytes(out);
        return Bytes(bytes.begin(), bytes.end());
    }

    // A picture of noise through libjpeg's encoder (`args` as cjpeg takes them): its scans are
    // full of 0xFF bytes stuffed as 0xFF00.
    Bytes cjpeg(const std::string& args, const std::string& name) {
        std::string ppm = "P6 64 48 255\n";
        unsigned state = 7;
        for (int i = 0; i < 64 * 48 * 3; ++i) {
            state = state * 1103515245u + 12345u;
            ppm.push_back(static_cast<char>(state >> 24));
        }
        test::write_bytes(dir_ / (name + ".ppm"), ppm);
        const auto out = dir_ / (name + ".jpg");
        EXPECT_TRUE(test::run_quiet("cjpeg " + args + " -outfile " + test::shell_quote(out.string()) + " " +
                                    test::shell_quote((dir_ / (name + ".ppm")).string())));
        const std::string bytes = test::read_bytes(out);
        return Bytes(bytes.begin(), bytes.end());
    }

    test::ScratchDir dir_;
};

// Where the last scan starts: its marker is the last 0xFF 0xDA (a scan's data never holds one).
std::size_t last_scan(const Bytes& jpeg) {
    for (std::size_t i = jpeg.size() - 1; i-- > 0;)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i;
    return std::string::npos;
}

std::size_t scan_markers(const Bytes& jpeg) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) n += jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA;
    return n;
}

// The bytes from the last scan marker up to the end-of-picture marker, `times` more times.
Bytes with_last_scan_repeated(const Bytes& jpeg, int times) {
    const std::size_t at = last_scan(jpeg);
    const Bytes scan(jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end() - 2);
    Bytes out(jpeg.begin(), jpeg.end() - 2);
    for (int i = 0; i < times; ++i) out.insert(out.end(), scan.begin(), scan.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

TEST_F(JpegPictures, ScansAreCountedBeforeDecodingAndTooManyRefused) {
    // Restart markers after every row of blocks, and stuffed bytes all through the scans.
    const Bytes progressive = cjpeg("-quality 90 -progressive -restart 1", "progressive");
    const Bytes baseline = cjpeg("-quality 90 -restart 1", "baseline");
    ASSERT_EQ(scan_markers(progressive), 10u);  // libjpeg's script for a colour picture
    ASSERT_EQ(scan_markers(baseline), 1u);
    for (const Bytes* file : {&progressive, &baseline}) {
        const auto image = decode_image(*file, 4096);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, 64);
        EXPECT_EQ(image->height, 48);
    }

    // The last scan again within an unknown segment (0xFFF0), as many times: the decoder looks for
    // markers inside a segment it does not know and decodes the scans it finds there.
    auto hidden = [&](int times) {
        const auto scan = progressive.begin() + static_cast<std::ptrdiff_t>(last_scan(progressive));
        Bytes body;
        for (int i = 0; i < times; ++i) body.insert(body.end(), scan, progressive.end() - 2);
        Bytes out(progressive.begin(), progressive.end() - 2);
        const std::size_t length = body.size() + 2;
        out.insert(out.end(), {0xFF, 0xF0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
        out.insert(out.end(), body.begin(), body.end());
        out.insert(out.end(), {0xFF, 0xD9});
        return out;
    };
    struct Case {
        const char* name;
        Bytes file;
        bool taken;
    };
    const Case cases[] = {
        {"progressive, last scan repeated to 100 scans", with_last_scan_repeated(progressive, 90), true},
        {"progressive, 101 scans", with_last_scan_repeated(progressive, 91), false},
        {"progressive, last scan repeated 100 times", with_last_scan_repeated(progressive, 100), false},
        {"progressive, 10 scans and 91 in an unknown segment", hidden(91), false},
        {"baseline, its scan repeated to 8 scans", with_last_scan_repeated(baseline, 7), true},
        {"baseline, 9 scans", with_last_scan_repeated(baseline, 8), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = read_image_header(c.file);
        if (c.taken) {
            ASSERT_TRUE(header) << header.error();
            EXPECT_EQ(header->width, 64u);
            continue;
        }
        ASSERT_FALSE(header);
        EXPECT_NE(header.error().find("scans refused"), std::string::npos) << header.error();
        const auto image = decode_image(c.file, 4096);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), header.error());
    }
}

TEST_F(JpegPictures, ColoursAndSizeWithAndWithoutChromaSubsampling) {
    for (const char* pix_fmt : {"yuvj444p", "yuvj422p", "yuvj420p"}) {
        SCOPED_TRACE(pix_fmt);
        const Bytes file = make_jpeg(std::string("-pix_fmt ") + pix_fmt + " -q:v 2", pix_fmt);
        const auto header = read_image_header(file);
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->format, ImageFormat::Jpeg);
        const auto image = decode_image(file, 4096);
        ASSERT_TRUE(image) << image.error();
        ASSERT_EQ(image->width, kW);
        ASSERT_EQ(image->height, kH);
        for (int y = 2; y < kH; y += 8)
            for (int x = 2; x < kW; x += 8) {
                // Inside each block, away from its edges.
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR(pixel(*image, x + 2, y + 2)[c], block_colour(x, y)[c], 12)
                        << "block at (" << x << ", " << y << ") channel " << c;
            }
    }
}

TEST_F(JpegPictures, ProgressiveJpegGivesTheSamePictureAsItsBaselineForm) {
    // Many pictures from the web are progressive; jpegtran rewrites the same coefficients so.
    const Bytes baseline = make_jpeg("-pix_fmt yuvj420p -q:v 3", "baseline");
    const auto progressive_file = dir_ / "progressive.jpg";
    ASSERT_TRUE(test::run_quiet("jpegtran -progressive -outfile " + test::shell_quote(progressive_file.string()) + " " +
                                test::shell_quote((dir_ / "baseline.jpg").string())));
    const std::string progressive = test::read_bytes(progressive_file);
    const auto header = read_image_header(Bytes(progressive.begin(), progressive.end()));
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, static_cast<std::uint32_t>(kW));
    const auto expected = decode_image(baseline, 4096);
    const auto image = decode_image(Bytes(progressive.begin(), progressive.end()), 4096);
    ASSERT_TRUE(expected) << expected.error();
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->rgba, expected->rgba);
}

std::size_t find_marker(const Bytes& b, std::uint8_t marker) {
    for (std::size_t i = 2; i + 3 < b.size();) {
        if (b[i] != 0xFF) return std::string::npos;
        if (b[i + 1] == marker) return i;
        i += 2 + (static_cast<std::size_t>(b[i + 2]) << 8 | b[i + 3]);
    }
    return std::string::npos;
}

Bytes without_huffman_tables(Bytes b) {
    for (std::size_t at; (at = find_marker(b, 0xC4)) != std::string::npos;) {
        const std::size_t length = static_cast<std::size_t>(b[at + 2]) << 8 | b[at + 3];
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    }
    return b;
}

TEST_F(JpegPictures, HostileJpegsAreRefusedWhole) {
    const Bytes card = test_card_jpeg("-q:v 3");
    ASSERT_TRUE(decode_image(card, 4096));
    const std::size_t sos = find_marker(card, 0xDA);
    ASSERT_NE(sos, std::string::npos);

    // The scan's first component names DC and AC table 3, which no DHT segment declares.
    Bytes undeclared_table = card;
    undeclared_table[sos + 6] = 0x33;
    // No DHT segment at all: the scan's tables 0 and 1 then stand for the standard tables, which
    // do not fit what ffmpeg's own tables coded.
    const Bytes no_tables = without_huffman_tables(card);
    // SOI, then a DHT segment that claims 65,533 bytes of a 9-byte file.
    const Bytes nine_bytes = {0xFF, 0xD8, 0xFF, 0xC4, 0xFF, 0xFD, 0x00, 0xFF, 0x36};
    // Cut inside the scan.
    const Bytes cut(card.begin(), card.begin() + static_cast<std::ptrdiff_t>(card.size() * 2 / 3));
    // Frame header claiming 64 × 4000 rows over the same small scan.
    Bytes too_tall = card;
    const std::size_t sof = find_marker(card, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    too_tall[sof + 5] = 4000 >> 8;
    too_tall[sof + 6] = 4000 & 0xFF;

    struct Case {
        const char* name;
        const Bytes& file;
        const char* error;
    };
    const Case cases[] = {
        {"undeclared Huffman table", undeclared_table, "undecodable"},
        {"no Huffman tables", no_tables, "undecodable"},
        {"nine bytes", nine_bytes, "unreadable"},
        {"cut in the scan", cut, "undecodable"},
        {"taller than its scan", too_tall, "undecodable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = decode_image(c.file, 4096);
        ASSERT_FALSE(image);
        EXPECT_NE(image.error().find(c.error), std::string::npos) << image.error();
    }
}

TEST_F(JpegPictures, WithoutHuffmanTablesTheStandardTablesAreUsedExactly) {
    // A JPEG coded with the standard tables and stripped of them (as Motion JPEG frames are)
    // decodes to the same pixels as the whole file: no table is read that was never filled.
    const Bytes whole = test_card_jpeg("-q:v 3 -huffman default");
    const auto expected = decode_image(whole, 4096);
    ASSERT_TRUE(expected) << expected.error();
    const auto stripped = decode_image(without_huffman_tables(whole), 4096);
    ASSERT_TRUE(stripped) << stripped.error();
    EXPECT_EQ(stripped->rgba, expected->rgba);
}

TEST(ImageDecoder, SizeIsCheckedFromTheHeaderAlone) {
    // Headers that claim a size over a handful of bytes: refused (or, for a size within the
    // limit, found undecodable), never allocated for and decoded.
    Bytes png_header = png(1, 1, 8, 0, {{0}});
    png_header.resize(33);
    auto with_png_size = [&](std::uint32_t w, std::uint32_t h) {
        Bytes b = png_header;
        for (int i = 0; i < 4; ++i) {
            b[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
            b[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
        }
        return b;
    };
    auto with_bmp_size = [](std::int32_t w, std::int32_t h) {
        Bytes b = bmp(1, 1, BmpKind::Bgr24, false, {{1, 2, 3, 255}});
        std::memcpy(&b[18], &w, 4);
        std::memcpy(&b[22], &h, 4);
        return b;
    };
    struct Case {
        const char* name;
        Bytes file;
        int max_side;
        const char* error;
    };
    const Case cases[] = {
        {"PNG 4097 x 1", with_png_size(4097, 1), 4096, "picture of 4097 x 1 refused (at most 4096 x 4096)"},
        {"PNG 0 x 5", with_png_size(0, 5), 4096, "picture of 0 x 5 refused"},
        {"PNG 2^31 x 2^31", with_png_size(0x80000000u, 0x80000000u), 4096, "2147483648 x 2147483648 refused"},
        {"PNG 65 x 65 over a GPU limit of 64", with_png_size(65, 65), 64, "65 x 65 refused (at most 64 x 64)"},
        {"PNG 4096 x 4096 of no data", with_png_size(4096, 4096), 4096, "undecodable"},
        {"BMP 5000 x 5000", with_bmp_size(5000, 5000), 4096, "5000 x 5000 refused"},
        {"BMP 1 x -5000 (top-down)", with_bmp_size(1, -5000), 4096, "1 x 5000 refused"},
        {"BMP of the lowest height", with_bmp_size(1, INT32_MIN), 4096, "1 x 2147483648 refused"},
        {"BMP of negative width", with_bmp_size(-1, 1), 4096, "negative BMP width"},
        {"PNG without IHDR", Bytes(png_header.begin(), png_header.begin() + 20), 4096, "no PNG header"},
        {"BMP cut in its header", Bytes{'B', 'M', 0, 0, 0, 0}, 4096, "no BMP header"},
        {"JPEG scan before its frame header", Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0xFF, 0xD9}, 4096,
         "no JPEG frame header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = decode_image(c.file, c.max_side);
        ASSERT_FALSE(image);
        EXPECT_NE(image.error().find(c.error), std::string::npos) << image.error();
    }
}

TEST_F(JpegPictures, EveryCutAndScatteredDamageIsRefusedOrDecodedAtItsSize) {
    // No memory error anywhere (the sanitizer builds check), and a picture only at its own size.
    std::vector<Bytes> files = {make_jpeg("-pix_fmt yuvj420p -q:v 4", "cuts"),
                                png(3, 2, 8, 3, {{0, 1, 2}, {3, 4, 5}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7,
                                                                         8, 9}),
                                bmp(5, 3, BmpKind::Bgrx32, false, std::vector<Rgba>(15, Rgba{9, 8, 7, 6}))};
    unsigned state = 2024;
    for (const Bytes& file : files) {
        const auto header = read_image_header(file);
        ASSERT_TRUE(header) << header.error();
        std::vector<Bytes> inputs;
        for (std::size_t n = 0; n < file.size(); n += 1 + file.size() / 200) inputs.emplace_back(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        for (int k = 0; k < 200; ++k) {
            Bytes damaged = file;
            for (int j = 0; j < 3; ++j) {
                state = state * 1103515245u + 12345u;
                damaged[(state >> 8) % damaged.size()] = static_cast<std::uint8_t>(state >> 24);
            }
            inputs.push_back(std::move(damaged));
        }
        for (const Bytes& input : inputs) {
            const auto image = decode_image(input, 64);
            if (!image) continue;
            const auto seen = read_image_header(input);
            ASSERT_TRUE(seen);
            EXPECT_EQ(static_cast<std::uint32_t>(image->width), seen->width);
            EXPECT_EQ(static_cast<std::uint32_t>(image->height), seen->height);
            EXPECT_EQ(image->rgba.size(), static_cast<std::size_t>(image->width) * image->height * 4);
        }
    }
}

}  // namespace
}  // namespace qv::platform
