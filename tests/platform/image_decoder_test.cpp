// The cover picture decoders: every PNG, JPEG and BMP kind they meet comes out as RGBA the right
// way up and in the colours FFmpeg's decoders gave (noted from them, kept here); the size is
// checked from the header; damaged and hostile pictures are refused whole; the CPU budget is
// checked in every decoder and stage and gives up there (the sanitizer builds run these too).
#include "platform/image_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/picture_shrink.h"
#include "platform/support/fixtures.h"
#include "platform/support/picture_kinds.h"
#include "support/png_chunks.h"

namespace qv::platform {
namespace {

using test::Bytes;
using test::Rgba;
using Colours = std::vector<Rgba>;

// A budget no picture here comes near, under the sanitizers too.
std::expected<DecodedImage, std::string> decode(const Bytes& bytes, int largest = 4096, int max_side = 4096) {
    CpuBudget budget(600.0);
    return decode_cover(bytes, max_side, largest, budget);
}

// Refused, with `error` in the text.
void expect_refused(const Bytes& file, const std::string& error, int max_side = 4096) {
    const auto image = decode(file, 4096, max_side);
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find(error), std::string::npos) << image.error();
}

Rgba pixel(const DecodedImage& image, int x, int y) {
    const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

void expect_pixels(const DecodedImage& image, const Colours& want, int tolerance) {
    ASSERT_EQ(static_cast<std::size_t>(image.width) * image.height, want.size());
    ASSERT_EQ(image.rgba.size(), want.size() * 4);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Rgba got = pixel(image, x, y);
            const Rgba& w = want[static_cast<std::size_t>(y * image.width + x)];
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(got[c], w[c], tolerance) << "pixel (" << x << ", " << y << ") channel " << c;
        }
}

Colours greys(std::initializer_list<int> levels, std::initializer_list<int> alphas = {}) {
    Colours out;
    auto a = alphas.begin();
    for (int v : levels) {
        const auto g = static_cast<std::uint8_t>(v);
        out.push_back({g, g, g, static_cast<std::uint8_t>(a != alphas.end() ? *a++ : 255)});
    }
    return out;
}

// What each picture kind decodes to, with the tolerance: FFmpeg's decoders (noted before the
// switch); 16-bit PNG samples differ by 1 at most, as FFmpeg's conversion went through YUV and
// libpng rounds 16 bits to 8 exactly.
struct Want {
    Colours colours;
    int tolerance = 0;
};

TEST(ImageDecoder, PngOfEveryKindInTheColoursItHadBefore) {
    const Colours& six = test::kSixColours;
    const std::map<std::string, Want> want = {
        {"RGB 8-bit", {six}},
        {"RGBA 8-bit",
         {{{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {255, 255, 0, 255}, {20, 120, 220, 64}, {255, 255, 255, 255}}}},
        {"grey 8-bit", {greys({0, 128, 255, 37, 200, 1})}},
        {"grey and alpha 8-bit", {greys({0, 128, 255, 37, 200, 1}, {255, 0, 100, 255, 1, 255})}},
        {"grey 1-bit", {greys({0, 255, 0, 255, 255, 0})}},
        {"grey 2-bit", {greys({0, 85, 170, 255, 170, 85})}},
        {"grey 4-bit", {greys({0, 85, 170, 255, 17, 136})}},
        {"palette 8-bit with tRNS",
         {{{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 128}, {255, 255, 0, 255}, {20, 120, 220, 255}, {255, 255, 255, 255}}}},
        {"palette 2-bit with tRNS",
         {{{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 128}, {255, 255, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 0}}}},
        {"palette 1-bit",
         {{{255, 0, 0, 255}, {20, 120, 220, 255}, {255, 0, 0, 255}, {20, 120, 220, 255}, {20, 120, 220, 255}, {255, 0, 0, 255}}}},
        {"grey 16-bit", {greys({0, 129, 255, 2, 200, 128}), 1}},
        {"RGB 16-bit",
         {{{255, 0, 0, 255}, {2, 129, 200, 255}, {0, 0, 255, 255}, {128, 0, 255, 255}, {20, 120, 220, 255}, {255, 255, 255, 255}},
          1}},
        {"RGBA 16-bit",
         {{{255, 0, 0, 255}, {2, 129, 200, 129}, {0, 0, 255, 0}, {128, 0, 255, 2}, {20, 120, 220, 200}, {255, 255, 255, 255}},
          1}},
        {"grey and alpha 16-bit", {greys({0, 129, 255, 2, 200, 128}, {255, 2, 128, 200, 0, 255}), 1}},
        {"grey 8-bit with tRNS", {greys({0, 128, 255, 128, 200, 1}, {255, 0, 255, 0, 255, 255})}},
        {"RGB 8-bit with tRNS",
         {{{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 255}, {255, 255, 0, 255}, {0, 255, 0, 0}, {255, 255, 255, 255}}}},
        {"grey 16-bit with tRNS", {greys({0, 129, 255, 129, 200, 129}, {255, 0, 255, 0, 255, 255}), 1}},
        {"RGB 16-bit with tRNS",
         {{{255, 0, 0, 255}, {2, 129, 200, 0}, {0, 0, 255, 255}, {2, 129, 200, 0}, {2, 129, 200, 255}, {255, 255, 255, 255}},
          1}},
    };
    std::map<std::string, Bytes> files;
    for (const test::NamedPicture& k : test::png_kinds()) files[k.name] = k.bytes;
    for (const auto& [name, w] : want) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(files.contains(name));
        const auto header = read_image_header(files[name]);
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->format, ImageFormat::Png);
        const auto image = decode(files[name]);
        ASSERT_TRUE(image) << image.error();
        expect_pixels(*image, w.colours, w.tolerance);
    }

    // Interlaced pictures decode to what their plain forms do, pixel for pixel.
    for (const char* name : {"RGBA 16-bit 9 x 9", "palette 4-bit 9 x 9"}) {
        SCOPED_TRACE(name);
        const auto plain = decode(files[name]);
        const auto interlaced = decode(files[std::string(name) + " interlaced"]);
        ASSERT_TRUE(plain) << plain.error();
        ASSERT_TRUE(interlaced) << interlaced.error();
        EXPECT_EQ(interlaced->rgba, plain->rgba);
    }
    // The 4-bit palette picture: index (x + 3y) mod 16, entries 1 and 2 clear and half clear.
    const auto paletted = decode(files["palette 4-bit 9 x 9"]);
    ASSERT_TRUE(paletted);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            const int i = (x + 3 * y) % 16;
            const Rgba want_pixel = {static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 9),
                                     static_cast<std::uint8_t>(i * 5),
                                     static_cast<std::uint8_t>(i == 1 ? 0 : i == 2 ? 128 : 255)};
            EXPECT_EQ(pixel(*paletted, x, y), want_pixel) << x << ", " << y;
        }
}

TEST(ImageDecoder, BmpOfEveryKindInTheColoursItHadBefore) {
    const Colours& six = test::kSixColours;
    const Colours translucent = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 255},
                                 {255, 255, 0, 255}, {20, 120, 220, 0}, {255, 255, 255, 255}};
    const Colours masked_alpha = {{255, 0, 0, 255},   {0, 255, 0, 128},   {0, 0, 255, 0},
                                  {255, 255, 0, 7},   {20, 120, 220, 64}, {255, 255, 255, 255}};
    const std::map<std::string, Colours> want = {
        {"24-bit bottom-up", six},
        {"24-bit top-down", six},
        {"24-bit, 12-byte header", six},
        {"24-bit rows without padding", six},
        {"32-bit, fourth byte zero everywhere", six},
        {"32-bit with alpha", translucent},
        {"32-bit top-down with alpha", translucent},
        {"32-bit masks B G R x, 40-byte header", six},
        {"32-bit masks B G R A, 108-byte header", masked_alpha},
        {"32-bit masks B G R A, alpha zero everywhere", six},
        {"32-bit masks A B G R, 108-byte header", masked_alpha},
        {"32-bit masks R G B x, 40-byte header", six},
        {"32-bit masks x R G B, 40-byte header", six},
        {"16-bit 5-5-5",
         {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {132, 132, 132, 255}, {8, 8, 8, 255}, {255, 255, 255, 255}}},
        {"16-bit masks 5-6-5",
         {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {132, 130, 132, 255}, {8, 4, 8, 255}, {255, 255, 255, 255}}},
        {"16-bit masks 5-5-5",
         {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {132, 132, 132, 255}, {8, 8, 8, 255}, {255, 255, 255, 255}}},
        // FFmpeg gave 240, 128 and 16 for 15, 8 and 1: 4 bits now reach white.
        {"16-bit masks 4-4-4",
         {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {136, 136, 136, 255}, {17, 17, 17, 255}, {255, 255, 255, 255}}},
        {"8-bit palette of 6", six},
        {"8-bit palette of 256 (colours used 0)",
         {{255, 0, 0, 255}, {200, 55, 9, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {255, 0, 9, 255}, {255, 255, 255, 255}}},
        {"8-bit index past a palette of 4",
         {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"8-bit without a palette", greys({0, 37, 128, 200, 255, 1})},
        {"8-bit, 12-byte header, 3-byte palette", six},
        {"4-bit palette", six},
        {"1-bit palette",
         {{255, 0, 0, 255}, {20, 120, 220, 255}, {255, 0, 0, 255}, {20, 120, 220, 255}, {20, 120, 220, 255}, {255, 0, 0, 255}}},
        {"8-bit runs", six},
        {"8-bit runs, top row first", {six[3], six[4], six[5], six[0], six[1], six[2]}},
        {"8-bit runs with a jump",
         {six[0], six[0], six[3], six[3], six[0], six[0], six[0], six[0], six[1], six[1], six[0], six[0]}},
        {"4-bit runs", six},
        {"4-bit runs, top row first", {six[3], six[4], six[5], six[0], six[1], six[2]}},
        {"4-bit runs, alternating and odd literal",
         {six[3], six[4], six[5], six[1], six[2], six[1], six[2], six[1], six[2], six[1]}},
    };
    const std::vector<test::NamedPicture> kinds = test::bmp_kinds();
    ASSERT_EQ(kinds.size(), want.size());
    for (const test::NamedPicture& k : kinds) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(want.contains(k.name));
        const auto header = read_image_header(k.bytes);
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->format, ImageFormat::Bmp);
        const auto image = decode(k.bytes);
        ASSERT_TRUE(image) << image.error();
        expect_pixels(*image, want.at(k.name), 0);
    }
}

// The CMYK pictures' eight blocks of ink (cyan, magenta, yellow, black) and what they show.
TEST(ImageDecoder, JpegOfEveryKindInTheColoursItHadBefore) {
    // The mean of the middle 4 x 4 of each 8 x 8 block, as FFmpeg's decoder gave it.
    const Colours blocks_420 = {{228, 31, 29, 255},   {32, 197, 41, 255}, {41, 58, 217, 255},
                                {238, 240, 240, 255}, {250, 218, 21, 255}, {7, 11, 6, 255},
                                {117, 59, 161, 255},  {128, 127, 128, 255}};
    const Colours blocks_444 = {{230, 30, 30, 255},   {30, 200, 41, 255}, {40, 60, 219, 255},
                                {240, 240, 240, 255}, {249, 220, 20, 255}, {10, 10, 10, 255},
                                {120, 60, 160, 255},  {128, 128, 128, 255}};
    const Colours grey = greys({90, 131, 72, 240, 206, 10, 89, 128});
    const std::map<std::string, Colours> want = {
        {"baseline 4:2:0", blocks_420},
        {"baseline 4:2:2",
         {{231, 29, 28, 255}, {29, 199, 43, 255}, {40, 59, 218, 255}, {239, 240, 241, 255}, {249, 219, 19, 255},
          {9, 10, 11, 255}, {119, 59, 160, 255}, {129, 127, 128, 255}}},
        {"baseline 4:4:4", blocks_444},
        {"progressive 4:2:0", blocks_420},
        {"grey", grey},
        {"grey progressive", grey},
        {"RGB",
         {{230, 30, 30, 255}, {30, 200, 40, 255}, {40, 60, 220, 255}, {240, 240, 240, 255}, {250, 220, 20, 255},
          {10, 10, 10, 255}, {120, 60, 160, 255}, {128, 128, 128, 255}}},
        {"restart marker every row", blocks_420},
        // FFmpeg refused arithmetic coding; the coefficients are those of the Huffman-coded picture.
        {"arithmetic coding", blocks_420},
        {"ffmpeg yuvj420p",
         {{232, 29, 30, 255}, {30, 199, 41, 255}, {42, 57, 223, 255}, {240, 240, 239, 255}, {249, 219, 20, 255},
          {10, 9, 11, 255}, {119, 59, 158, 255}, {128, 127, 128, 255}}},
        {"ffmpeg yuvj422p",
         {{231, 29, 30, 255}, {29, 200, 41, 255}, {39, 59, 220, 255}, {241, 239, 241, 255}, {250, 219, 20, 255},
          {11, 9, 11, 255}, {119, 59, 160, 255}, {129, 127, 128, 255}}},
        {"ffmpeg yuvj444p", blocks_444},
        {"CMYK (Adobe, inverted)",
         {{254, 24, 34, 255}, {50, 234, 23, 255}, {44, 74, 254, 255}, {254, 254, 254, 255}, {254, 224, 14, 255},
          {14, 14, 14, 255}, {113, 71, 214, 255}, {126, 126, 126, 255}}},
        {"YCCK (Adobe)",
         {{252, 25, 34, 255}, {51, 234, 22, 255}, {46, 74, 251, 255}, {253, 255, 254, 255}, {253, 224, 15, 255},
          {14, 14, 14, 255}, {112, 71, 217, 255}, {126, 126, 125, 255}}},
    };
    test::ScratchDir dir;
    const std::vector<test::NamedPicture> kinds = test::jpeg_kinds(dir);
    ASSERT_EQ(kinds.size(), want.size());
    for (const test::NamedPicture& k : kinds) {
        SCOPED_TRACE(k.name);
        ASSERT_FALSE(k.bytes.empty()) << "not made";
        const auto image = decode(k.bytes);
        ASSERT_TRUE(image) << image.error();
        ASSERT_EQ(image->width, test::kJpegWidth);
        ASSERT_EQ(image->height, test::kJpegHeight);
        Colours means;
        for (int by = 0; by < 2; ++by)
            for (int bx = 0; bx < 4; ++bx) {
                int sum[4] = {0, 0, 0, 0};
                for (int y = by * 8 + 2; y < by * 8 + 6; ++y)
                    for (int x = bx * 8 + 2; x < bx * 8 + 6; ++x)
                        for (int c = 0; c < 4; ++c) sum[c] += pixel(*image, x, y)[c];
                means.push_back({static_cast<std::uint8_t>((sum[0] + 8) / 16), static_cast<std::uint8_t>((sum[1] + 8) / 16),
                                 static_cast<std::uint8_t>((sum[2] + 8) / 16), static_cast<std::uint8_t>((sum[3] + 8) / 16)});
            }
        const Colours& w = want.at(k.name);
        for (std::size_t b = 0; b < w.size(); ++b)
            for (int c = 0; c < 4; ++c) EXPECT_NEAR(means[b][c], w[b][c], 3) << "block " << b << " channel " << c;
    }
}

Bytes example(const char* name) { return test::read_file_bytes(test::test_pictures() / name); }

TEST(ImageDecoder, EveryHostileExampleIsRefused) {
    struct Case {
        const char* file;
        const char* error;
    };
    const Case cases[] = {
        {"jpeg_no_scan_4096.jpg", "undecodable picture: Invalid JPEG file structure: missing SOS marker"},
        {"jpeg_ten_frame_headers_4096.jpg", "undecodable picture: Invalid JPEG file structure: two SOF markers"},
        {"bmp_rle8_8bit_4096x4096_68_bytes.bmp", "undecodable picture: BMP runs end before the last row"},
        {"bmp_rle8_32bit_4096x4096_60_bytes.bmp", "BMP compression 1 at 32 bits per pixel refused"},
        {"png_1x1_16MB_of_zeros_after_the_row.png", "undecodable picture: IDAT: Too much image data"},
        {"progressive_scan_repeated_100.jpg", "JPEG of more than 100 scans refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = example(c.file);
        ASSERT_FALSE(bytes.empty());
        const auto image = decode(bytes);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), c.error);
    }
}

// A test clock on which the budget is spent from the `after`+1-th reading at `point` on, and
// never before: it shows that the point is reached, and that the decoding stops there.
struct SpendAt {
    BudgetPoint point;
    std::uint64_t after = 0;
    std::uint64_t seen = 0;
    double steady = 0;
};
double spend_cpu(void* c, BudgetPoint at) {
    auto& s = *static_cast<SpendAt*>(c);
    return at == s.point && ++s.seen > s.after ? 1000.0 : 0.0;
}
double spend_steady(void* c) { return static_cast<SpendAt*>(c)->steady += 100; }

BudgetClock clock_of(SpendAt& spend) { return {&spend_cpu, &spend_steady, &spend}; }

class JpegPictures : public ::testing::Test {
protected:
    // A 64 x 48 picture of noise through cjpeg (`args` as cjpeg takes them): its scans are full of
    // 0xFF bytes stuffed as 0xFF00.
    Bytes cjpeg(const std::string& args, const std::string& name, int w = 64, int h = 48) {
        std::vector<Rgba> pixels;
        unsigned state = 7;
        for (int i = 0; i < w * h; ++i) {
            Rgba p{};
            for (int c = 0; c < 3; ++c) {
                state = state * 1103515245u + 12345u;
                p[c] = static_cast<std::uint8_t>(state >> 24);
            }
            pixels.push_back(p);
        }
        const auto in = dir_ / (name + ".ppm"), out = dir_ / (name + ".jpg");
        test::write_bytes(in, test::ppm(w, h, pixels));
        EXPECT_TRUE(test::run_quiet("cjpeg " + args + " -outfile " + test::shell_quote(out.string()) + " " +
                                    test::shell_quote(in.string())));
        return test::read_file_bytes(out);
    }
    // A real-world-looking JPEG of ffmpeg's test card (its Huffman tables are made for its data).
    Bytes test_card_jpeg(const std::string& args, const std::string& size = "64x48") {
        const auto out = dir_ / "card.jpg";
        EXPECT_TRUE(test::run_quiet("ffmpeg -nostdin -y -f lavfi -i testsrc=size=" + size + ":rate=1 -frames:v 1 " +
                                    args + " " + test::shell_quote(out.string())));
        return test::read_file_bytes(out);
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

std::size_t find_marker(const Bytes& b, std::uint8_t marker) {
    for (std::size_t i = 2; i + 3 < b.size();) {
        if (b[i] != 0xFF) return std::string::npos;
        if (b[i + 1] == marker) return i;
        i += 2 + (static_cast<std::size_t>(b[i + 2]) << 8 | b[i + 3]);
    }
    return std::string::npos;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A progressive scan script of `scans` scans: the DC of all three components, then each
// component's AC coefficients in bands (each scan walks every block of its component).
std::string scan_script(int scans) {
    std::string s = "0,1,2: 0-0, 0, 0;\n";
    const int bands = scans - 1;
    for (int i = 0; i < bands; ++i) {
        const int c = i % 3, band = i / 3, per = (bands - c + 2) / 3;
        s += std::to_string(c) + ": " + std::to_string(1 + band * 63 / per) + "-" +
             std::to_string((band + 1) * 63 / per) + ", 0, 0;\n";
    }
    return s;
}

TEST_F(JpegPictures, ScansAreCountedBeforeDecodingAndTooManyRefused) {
    // Restart markers after every row of blocks, and stuffed bytes all through the scans.
    const Bytes progressive = cjpeg("-quality 90 -progressive -restart 1", "progressive");
    const Bytes baseline = cjpeg("-quality 90 -restart 1", "baseline");
    ASSERT_EQ(scan_markers(progressive), 10u);  // libjpeg's script for a colour picture
    ASSERT_EQ(scan_markers(baseline), 1u);
    const auto scripted = [&](int scans) {
        const auto script = dir_ / ("scans-" + std::to_string(scans));
        test::write_bytes(script, scan_script(scans));
        const Bytes out = cjpeg("-quality 90 -scans " + test::shell_quote(script.string()),
                                "scripted-" + std::to_string(scans));
        EXPECT_EQ(scan_markers(out), static_cast<std::size_t>(scans));
        return out;
    };
    const Bytes hundred = scripted(100);  // the most libjpeg's encoder writes

    // The last scan again within an application segment (0xFFEF), as many times: the decoder
    // skips the segment by its length and never sees them.
    auto hidden = [&](int times) {
        const auto scan = progressive.begin() + static_cast<std::ptrdiff_t>(last_scan(progressive));
        Bytes body;
        for (int i = 0; i < times; ++i) body.insert(body.end(), scan, progressive.end() - 2);
        Bytes out(progressive.begin(), progressive.end() - 2);
        const std::size_t length = body.size() + 2;
        out.insert(out.end(), {0xFF, 0xEF, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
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
        {"progressive", progressive, true},
        {"baseline", baseline, true},
        {"progressive of 100 scans", hundred, true},
        {"progressive of 100 scans and its last again", with_last_scan_repeated(hundred, 1), false},
        {"progressive, last scan repeated to 101 scans", with_last_scan_repeated(progressive, 91), false},
        {"progressive, last scan repeated 100 times", with_last_scan_repeated(progressive, 100), false},
        {"baseline, its scan repeated to 8 scans", with_last_scan_repeated(baseline, 7), true},
        {"baseline, 9 scans", with_last_scan_repeated(baseline, 8), false},
        // The decoder reads neither what a segment holds nor what follows the end of the picture
        // (an appended preview, say): the scans there were counted before, and such legal
        // pictures refused.
        {"progressive, 10 scans and 91 in an application segment", hidden(91), true},
        {"baseline with a progressive picture after its end", cat(baseline, progressive), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        const auto header = read_image_header(c.file);
        const auto image = decode(c.file);
        if (c.taken) {
            ASSERT_TRUE(header) << header.error();
            EXPECT_EQ(header->width, 64u);
            ASSERT_TRUE(image) << image.error();
            EXPECT_EQ(image->width, 64);
            EXPECT_EQ(image->height, 48);
            continue;
        }
        ASSERT_FALSE(header);
        EXPECT_NE(header.error().find("scans refused"), std::string::npos) << header.error();
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), header.error());
    }
    // A scan repeated once is within the limits, and an inconsistent progression: damage.
    const auto repeated = decode(with_last_scan_repeated(progressive, 1));
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().find("undecodable picture: Inconsistent progression sequence"), 0u) << repeated.error();
}

TEST_F(JpegPictures, ProgressiveJpegGivesTheSamePictureAsItsBaselineForm) {
    // Many pictures from the web are progressive; jpegtran rewrites the same coefficients so, and
    // arithmetic coding codes the same coefficients otherwise.
    const Bytes baseline = test_card_jpeg("-q:v 3");
    test::write_bytes(dir_ / "baseline.jpg", std::string(baseline.begin(), baseline.end()));
    const auto expected = decode(baseline);
    ASSERT_TRUE(expected) << expected.error();
    for (const char* args : {"-progressive", "-arithmetic"}) {
        SCOPED_TRACE(args);
        const auto out = dir_ / "rewritten.jpg";
        ASSERT_TRUE(test::run_quiet(std::string("jpegtran ") + args + " -outfile " + test::shell_quote(out.string()) +
                                    " " + test::shell_quote((dir_ / "baseline.jpg").string())));
        const auto image = decode(test::read_file_bytes(out));
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->rgba, expected->rgba);
    }
}

Bytes without_huffman_tables(Bytes b) {
    for (std::size_t at; (at = find_marker(b, 0xC4)) != std::string::npos;) {
        const std::size_t length = static_cast<std::size_t>(b[at + 2]) << 8 | b[at + 3];
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    }
    return b;
}

TEST_F(JpegPictures, DamageRefusesThePictureWholeAndNotesDoNot) {
    const Bytes card = test_card_jpeg("-q:v 3");
    ASSERT_TRUE(decode(card));
    const std::size_t sos = find_marker(card, 0xDA);
    const std::size_t sof = find_marker(card, 0xC0);
    ASSERT_NE(sos, std::string::npos);
    ASSERT_NE(sof, std::string::npos);
    const std::size_t data = sos + 2 + (static_cast<std::size_t>(card[sos + 2]) << 8 | card[sos + 3]);

    // The scan's first component names DC and AC table 3, which no DHT segment declares.
    Bytes undeclared_table = card;
    undeclared_table[sos + 6] = 0x33;
    // Bits all ones (0xFF stuffed as 0xFF00) in the middle of the scan: no Huffman code is that.
    Bytes bad_code = card;
    for (std::size_t i = 0; i < 16; i += 2) {
        bad_code[data + 20 + i] = 0xFF;
        bad_code[data + 21 + i] = 0x00;
    }
    // Frame header claiming 64 × 4000 rows over the same small scan.
    Bytes too_tall = card;
    too_tall[sof + 5] = 4000 >> 8;
    too_tall[sof + 6] = 4000 & 0xFF;
    // The 12-bit and lossless processes, which libjpeg-turbo 2.1 does not decode.
    Bytes twelve_bits = card;
    twelve_bits[sof + 1] = 0xC1;
    twelve_bits[sof + 4] = 12;
    const Bytes lossless = test_card_jpeg("-c:v ljpeg -pix_fmt bgr24");
    struct Case {
        const char* name;
        Bytes file;
        const char* error;
    };
    const Case cases[] = {
        {"undeclared Huffman table", undeclared_table, "undecodable picture: Huffman table 0x03 was not defined"},
        {"bits that are no Huffman code", bad_code, "undecodable picture: Corrupt JPEG data: bad Huffman code"},
        {"nine bytes", Bytes{0xFF, 0xD8, 0xFF, 0xC4, 0xFF, 0xFD, 0x00, 0xFF, 0x36}, "unreadable"},
        {"cut in the scan", Bytes(card.begin(), card.begin() + static_cast<std::ptrdiff_t>(card.size() * 2 / 3)),
         "undecodable picture: Premature end of JPEG file"},
        {"taller than its scan", too_tall, "undecodable picture: "},
        {"12 bits a sample", twelve_bits, "undecodable picture: Unsupported JPEG data precision 12"},
        {"lossless", lossless, "undecodable picture: Unsupported JPEG process: SOF type 0xc3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(c.file, c.error);
    }
    // Without its Huffman tables the scan is read with the standard ones, which do not fit what
    // ffmpeg's own tables coded: FFmpeg's decoder saw damage, libjpeg finds every code valid and
    // decodes a wrong picture at its size (nothing tells it apart from a right one).
    const auto no_tables = decode(without_huffman_tables(card));
    ASSERT_TRUE(no_tables) << no_tables.error();
    EXPECT_EQ(no_tables->width, 64);

    // Notes that lose nothing: bytes out of place between two segments, an unknown JFIF version.
    Bytes extraneous = card;
    extraneous.insert(extraneous.begin() + static_cast<std::ptrdiff_t>(sof), {0x12, 0x34, 0x56});
    const Bytes jfif = cjpeg("-quality 90", "jfif");
    ASSERT_EQ(std::string(jfif.begin() + 6, jfif.begin() + 10), "JFIF");
    Bytes jfif_version_3 = jfif;
    jfif_version_3[11] = 3;
    const std::pair<const Bytes&, const Bytes&> notes[] = {{extraneous, card}, {jfif_version_3, jfif}};
    for (const auto& [noted, plain] : notes) {
        const auto image = decode(noted), expected = decode(plain);
        ASSERT_TRUE(image) << image.error();
        ASSERT_TRUE(expected) << expected.error();
        EXPECT_EQ(image->rgba, expected->rgba);
    }
}

TEST_F(JpegPictures, WithoutHuffmanTablesTheStandardTablesAreUsedExactly) {
    // A JPEG coded with the standard tables and stripped of them (as Motion JPEG frames are)
    // decodes to the same pixels as the whole file.
    const Bytes whole = test_card_jpeg("-q:v 3 -huffman default");
    const auto expected = decode(whole);
    ASSERT_TRUE(expected) << expected.error();
    const auto stripped = decode(without_huffman_tables(whole));
    ASSERT_TRUE(stripped) << stripped.error();
    EXPECT_EQ(stripped->rgba, expected->rgba);
}

TEST_F(JpegPictures, ALargePictureIsDecodedSmallerAndShrunkToTheShownSize) {
    // Decoded at the smallest DCT scale that still covers the size shown, then box-filtered: close
    // to the whole picture box-filtered down.
    for (const char* size : {"1500x700", "700x1500", "1100x40", "513x513"}) {
        SCOPED_TRACE(size);
        const Bytes card = test_card_jpeg("-q:v 2", size);
        const auto whole = decode(card, 4096);
        const auto shown = decode(card, 512);
        ASSERT_TRUE(whole) << whole.error();
        ASSERT_TRUE(shown) << shown.error();
        const PictureSize target = shrunk_size(whole->width, whole->height, 512);
        ASSERT_EQ(shown->width, target.width);
        ASSERT_EQ(shown->height, target.height);
        CpuBudget budget(600.0);
        BoxShrink reference({whole->width, whole->height}, target, true, false, budget);
        for (int y = 0; y < whole->height; ++y)
            reference.push_row(&whole->rgba[static_cast<std::size_t>(y) * whole->width * 4]);
        const DecodedImage want = reference.take();
        double total = 0;
        for (std::size_t i = 0; i < want.rgba.size(); ++i) total += std::abs(int(want.rgba[i]) - int(shown->rgba[i]));
        EXPECT_LT(total / static_cast<double>(want.rgba.size()), 3.0) << "mean difference per channel";
    }
}

TEST(ImageDecoder, SizeIsCheckedFromTheHeaderAlone) {
    // Headers that claim a size over a handful of bytes: refused (or, for a size within the
    // limit, found undecodable), never allocated for and decoded.
    Bytes png_header = test::png({1, 1, 8, 0, {{0}}, {}, {}, false});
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
        Bytes b = test::bmp_of_pixels(1, 1, 24, {{1, 2, 3, 255}});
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
        {"empty", {}, 4096, "empty picture"},
        {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}, 4096, "not a PNG, JPEG or BMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(c.file, c.error, c.max_side);
    }
}

TEST(ImageDecoder, BmpCompressionMustFitItsDepthAndThePixelsMustBeThere) {
    const auto raw = [](std::int32_t w, std::int32_t h, std::uint16_t depth, std::uint32_t compression,
                        Bytes palette_or_masks, Bytes pixels) {
        test::BmpPicture p;
        p.width = w;
        p.height = h;
        p.depth = depth;
        p.compression = compression;
        (compression == 3 ? p.masks : p.palette) = std::move(palette_or_masks);
        p.colours_used = depth <= 8 ? static_cast<std::uint32_t>(p.palette.size() / 4) : 0;
        p.pixels = std::move(pixels);
        return test::bmp(p);
    };
    Bytes palette;
    for (const Rgba& c : test::kSixColours) palette.insert(palette.end(), {c[2], c[1], c[0], 0});
    const Bytes masks = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0x00, 0, 0};
    const Bytes unpadded(18, 0x40);
    // A run of 255 pixels of index 0, then the end of the picture.
    const Bytes few_runs = {0xFF, 0x00, 0x00, 0x01};
    Bytes two_planes = raw(3, 2, 24, 0, {}, unpadded);
    two_planes[26] = 2;
    Bytes pixels_past_the_end = raw(3, 2, 24, 0, {}, unpadded);
    pixels_past_the_end[10] = 200;
    struct Bad {
        const char* name;
        Bytes file;
        const char* error;
    };
    const Bad bad[] = {
        {"8-bit runs at 32 bits, 4096 x 4096 in 58 bytes", raw(4096, 4096, 32, 1, {}, few_runs),
         "BMP compression 1 at 32 bits per pixel refused"},
        {"8-bit runs at 24 bits", raw(4096, 4096, 24, 1, {}, few_runs), "compression 1 at 24 bits"},
        {"4-bit runs at 8 bits", raw(4096, 4096, 8, 2, palette, few_runs), "compression 2 at 8 bits"},
        {"colour masks at 24 bits", raw(3, 2, 24, 3, masks, unpadded), "compression 3 at 24 bits"},
        {"a JPEG inside", raw(3, 2, 24, 4, {}, unpadded), "compression 4 at 24 bits"},
        {"2 bits per pixel", raw(3, 2, 2, 0, palette, unpadded), "BMP of 2 bits per pixel refused"},
        {"4096 x 4096 at 24 bits over 18 bytes", raw(4096, 4096, 24, 0, {}, unpadded),
         "BMP of 4096 x 4096 refused: 24 bits per pixel over 18 bytes of pixels"},
        {"one row short", raw(3, 3, 24, 0, {}, unpadded), "BMP of 3 x 3 refused"},
        {"two planes", two_planes, "more than one plane"},
        {"pixels past the end", pixels_past_the_end, "BMP pixels outside the file"},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.name);
        const auto header = read_image_header(c.file);
        ASSERT_FALSE(header);
        EXPECT_NE(header.error().find(c.error), std::string::npos) << header.error();
        const auto image = decode(c.file);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), header.error());
    }

    // What the header lets through and the decoder refuses: runs that stop short or go out of
    // the picture, masks and headers it does not know, 1 and 4 bits without a palette.
    const auto runs = [&](int w, int h, Bytes stream) { return test::bmp_of_runs(w, h, palette, std::move(stream)); };
    Bytes unknown_header = raw(3, 2, 24, 0, {}, Bytes(30, 0x40));
    unknown_header[14] = 52;
    unknown_header[10] = 14 + 52;
    const Bad undecodable[] = {
        {"runs that end a row early", runs(3, 2, {0x02, 1, 0x00, 0x01}), "BMP runs end before the last row"},
        {"runs whose data ends a row early", runs(3, 3, {0x03, 1, 0x00, 0x00, 0x03, 2}),
         "BMP runs end before the last row"},
        {"a run past the end of its row", runs(3, 2, {0x04, 1, 0x00, 0x01}), "BMP run past the end of its row"},
        {"a literal past the end of its row", runs(3, 2, {0x00, 0x04, 1, 2, 3, 4, 0x00, 0x01}),
         "BMP run past the end of its row"},
        {"a jump out of the picture", runs(3, 2, {0x00, 0x02, 0, 2, 0x00, 0x01}), "BMP jump out of the picture"},
        {"16-bit masks it does not know", raw(3, 2, 16, 3, {0, 0xFC, 0, 0, 0xE0, 0x03, 0, 0, 0x1F, 0, 0, 0}, Bytes(16, 0)),
         "BMP colour masks not supported"},
        {"a 52-byte header", unknown_header, "BMP header of 52 bytes"},
        {"4 bits without a palette", raw(3, 2, 4, 0, {}, Bytes(8, 0)), "BMP of 16 colours without a palette"},
    };
    for (const Bad& c : undecodable) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(read_image_header(c.file));
        const auto image = decode(c.file);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), std::string("undecodable picture: ") + c.error);
    }
    // Runs that reach the last row and then stop (the data ends, or the picture ends mid-row)
    // leave the rest of it at index 0.
    for (const Bytes& stream : {Bytes{0x03, 1, 0x00, 0x00, 0x01, 2}, Bytes{0x03, 1, 0x00, 0x00, 0x01, 2, 0x00, 0x01}}) {
        const auto image = decode(runs(3, 2, stream));
        ASSERT_TRUE(image) << image.error();
        expect_pixels(*image, {test::kSixColours[2], test::kSixColours[0], test::kSixColours[0], test::kSixColours[1],
                               test::kSixColours[1], test::kSixColours[1]},
                      0);
    }
}

TEST_F(JpegPictures, EveryCutAndScatteredDamageIsRefusedOrDecodedAtItsSize) {
    // No memory error anywhere (the sanitizer builds check), and a picture only at its own size.
    // A run, a jump right and up, a run to the row's end, the end of the row, a literal (padded),
    // the end of the picture.
    const Bytes runs = {0x03, 1, 0x00, 0x02, 1, 1, 0x01, 2, 0x00, 0x00, 0x00, 0x03, 1, 2, 3, 0x00, 0x00, 0x01};
    std::vector<Bytes> files = {cjpeg("-quality 80", "cuts"), cjpeg("-quality 80 -progressive", "cuts-progressive"),
                                test::png({3, 2, 8, 3, {{0, 1, 2}, {3, 4, 5}}, Bytes(18, 9), {}, false}),
                                test::png({9, 9, 8, 2, std::vector<Bytes>(9, Bytes(27, 200)), {}, {}, true}),
                                test::bmp_of_pixels(5, 3, 32, std::vector<Rgba>(15, Rgba{9, 8, 7, 6})),
                                test::bmp_of_runs(5, 3, Bytes(16, 7), runs)};
    unsigned state = 2024;
    for (const Bytes& file : files) {
        const auto header = read_image_header(file);
        ASSERT_TRUE(header) << header.error();
        ASSERT_TRUE(decode(file));
        std::vector<Bytes> inputs;
        for (std::size_t n = 0; n < file.size(); n += 1 + file.size() / 200)
            inputs.emplace_back(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        for (int k = 0; k < 200; ++k) {
            Bytes damaged = file;
            for (int j = 0; j < 3; ++j) {
                state = state * 1103515245u + 12345u;
                damaged[(state >> 8) % damaged.size()] = static_cast<std::uint8_t>(state >> 24);
            }
            inputs.push_back(std::move(damaged));
        }
        for (const Bytes& input : inputs) {
            for (int largest : {64, 4}) {
                const auto image = decode(input, largest, 64);
                if (!image) continue;
                const auto seen = read_image_header(input);
                ASSERT_TRUE(seen);
                const PictureSize want = shrunk_size(static_cast<int>(seen->width), static_cast<int>(seen->height), largest);
                EXPECT_EQ(image->width, want.width);
                EXPECT_EQ(image->height, want.height);
                EXPECT_EQ(image->rgba.size(), static_cast<std::size_t>(image->width) * image->height * 4);
            }
        }
    }
}

TEST_F(JpegPictures, TheBudgetIsCheckedInEveryDecoderAndStageAndGivesUpThere) {
    Bytes runs;
    for (int y = 0; y < 30; ++y) runs.insert(runs.end(), {40, 1, 0x00, 0x00});
    std::vector<Bytes> rows(30, Bytes(120, 77));
    const Bytes png = test::png({40, 30, 8, 2, rows, {}, {}, false});
    const Bytes adam7 = test::png({40, 30, 8, 2, rows, {}, {}, true});
    const Bytes baseline = cjpeg("-quality 90", "budget", 40, 30);
    const Bytes progressive = cjpeg("-quality 90 -progressive", "budget-progressive", 40, 30);
    struct Case {
        const char* name;
        Bytes file;
        std::vector<BudgetPoint> points;
        std::uint64_t rows;  // into the shrink: JPEGs are decoded at half size for 16 x 12
    };
    const Case cases[] = {
        {"baseline JPEG", baseline, {BudgetPoint::JpegInput, BudgetPoint::JpegProgress, BudgetPoint::ShrinkRow}, 15},
        {"progressive JPEG", progressive, {BudgetPoint::JpegInput, BudgetPoint::JpegProgress, BudgetPoint::ShrinkRow},
         15},
        {"PNG", png, {BudgetPoint::PngInput, BudgetPoint::PngRow, BudgetPoint::ShrinkRow}, 30},
        {"interlaced PNG", adam7, {BudgetPoint::PngInput, BudgetPoint::PngRow, BudgetPoint::ShrinkRow}, 30},
        {"BMP", test::bmp_of_pixels(40, 30, 24, std::vector<Rgba>(1200, Rgba{1, 2, 3, 255})),
         {BudgetPoint::BmpRow, BudgetPoint::ShrinkRow}, 30},
        {"BMP of runs", test::bmp_of_runs(40, 30, Bytes(8, 5), runs), {BudgetPoint::BmpRow, BudgetPoint::ShrinkRow}, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Never spent: every point of the decoder is reached, the shrink once a row.
        SpendAt never{BudgetPoint::Start, 1};
        CpuBudget whole_budget(0.9, clock_of(never));
        const auto whole = decode_cover(c.file, 4096, 16, whole_budget);
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_EQ(whole->width, 16);
        EXPECT_EQ(whole->height, 12);
        for (BudgetPoint p : c.points) EXPECT_GT(whole_budget.checks(p), 0u) << budget_point_name(p);
        EXPECT_EQ(whole_budget.checks(BudgetPoint::ShrinkRow), c.rows);
        // Spent at each point in turn, at its first check and at its last: given up there.
        for (BudgetPoint p : c.points)
            for (std::uint64_t after : {std::uint64_t{0}, whole_budget.checks(p) - 1}) {
                SCOPED_TRACE(std::string(budget_point_name(p)) + " after " + std::to_string(after));
                SpendAt spend{p, after};
                CpuBudget budget(0.9, clock_of(spend));
                const auto image = decode_cover(c.file, 4096, 16, budget);
                ASSERT_FALSE(image);
                EXPECT_EQ(image.error(), budget.failure());
                EXPECT_EQ(budget.given_up_at(), p);
            }
    }
}

}  // namespace
}  // namespace qv::platform
