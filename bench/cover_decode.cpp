// The cover thread's CPU for one picture, decode and shrink to the card's texture together, as
// the program does it (decode_cover under the cover budget, through the media module): legal
// large pictures with detail, every hostile example kept with the tests, and pictures crafted to
// cost the most that the header rules let through. Per picture the best and worst of a few
// rounds and the outcome; then the largest cost against the 1 s bound.
//
//   cover_decode [rounds]    (default 5; needs ffmpeg and cjpeg)

#include "platform/image_decoder.h"

#include <png.h>
#include <zlib.h>
#include <isa-l/igzip_lib.h>
// jpeglib.h needs FILE and size_t first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/decks/cover_textures.h"
#include "support/png_chunks.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()) == 0; }
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five;
}

// A progressive scan script of 100 scans that each walk every block of their component: the DC
// of all three together, then each component's 63 AC coefficients in 33 bands.
std::string hundred_scans() {
    std::string s = "0,1,2: 0-0, 0, 0;\n";
    for (int c = 0; c < 3; ++c)
        for (int band = 0; band < 33; ++band) {
            const int from = 1 + band * 63 / 33, to = (band + 1) * 63 / 33;
            s += std::to_string(c) + ": " + std::to_string(from) + "-" + std::to_string(to) + ", 0, 0;\n";
        }
    return s;
}

// A 4096 x 4096 RGB PNG of 16 bits a sample, Adam7-interlaced, written by libpng: smooth
// gradients under a fine pattern, so that it stays within a tag's 32 MiB.
bool write_adam7_16bit(const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    constexpr int kSide = 4096;
    std::vector<Bytes> rows(kSide, Bytes(static_cast<std::size_t>(kSide) * 6));
    for (int y = 0; y < kSide; ++y) {
        Bytes& r = rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < kSide; ++x) {
            const unsigned v[3] = {static_cast<unsigned>(x * 16 + ((x ^ y) & 15)), static_cast<unsigned>(y * 16),
                                   static_cast<unsigned>((x + y) * 8 + ((x * y) & 7))};
            for (int c = 0; c < 3; ++c) {
                r[static_cast<std::size_t>(x) * 6 + c * 2] = static_cast<std::uint8_t>(v[c] >> 8);
                r[static_cast<std::size_t>(x) * 6 + c * 2 + 1] = static_cast<std::uint8_t>(v[c]);
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (Bytes& r : rows) pointers.push_back(r.data());
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, kSide, kSide, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// A 4096 x 4096 progressive CMYK JPEG of gradients under noise, written by libjpeg (no tool here
// writes CMYK): the most coefficients a picture within the side limit keeps (128 MiB).
bool write_cmyk_progressive(const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    constexpr int kSide = 4096;
    c.image_width = kSide;
    c.image_height = kSide;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_CMYK);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(kSide) * 4);
    unsigned state = 1;
    while (c.next_scanline < c.image_height) {
        const auto y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < kSide; ++x)
            for (int k = 0; k < 4; ++k) {
                state = state * 1103515245u + 12345u;
                row[static_cast<std::size_t>(x) * 4 + k] = static_cast<JSAMPLE>(((x + y * k) >> 4) + (state >> 28));
            }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0;
}

// The PNG's compressed data inflated alone, 64 KiB of output at a time, by ISA-L (what the
// decoder uses: no decode of this PNG can go below it) and by zlib. CPU ms, best of `rounds`.
struct Inflating {
    double isal;
    double zlib;
};
Inflating inflate_alone(const Bytes& png, int rounds) {
    Bytes data = qv::testing::png::idat_data(png);
    Inflating best{1e30, 1e30};
    Bytes out(64 * 1024);
    const auto state = std::make_unique<inflate_state>();
    for (int r = 0; r < rounds; ++r) {
        double t0 = qv::platform::thread_cpu_seconds();
        isal_inflate_init(state.get());
        state->crc_flag = ISAL_ZLIB;
        state->next_in = data.data();
        state->avail_in = static_cast<std::uint32_t>(data.size());
        while (state->block_state != ISAL_BLOCK_FINISH) {
            state->next_out = out.data();
            state->avail_out = static_cast<std::uint32_t>(out.size());
            if (isal_inflate(state.get()) < 0 || state->avail_out == out.size()) break;
        }
        best.isal = std::min(best.isal, (qv::platform::thread_cpu_seconds() - t0) * 1e3);
        t0 = qv::platform::thread_cpu_seconds();
        z_stream z{};
        inflateInit(&z);
        z.next_in = data.data();
        z.avail_in = static_cast<uInt>(data.size());
        int result = Z_OK;
        while (result == Z_OK) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            result = inflate(&z, Z_NO_FLUSH);
        }
        inflateEnd(&z);
        best.zlib = std::min(best.zlib, (qv::platform::thread_cpu_seconds() - t0) * 1e3);
    }
    return best;
}

constexpr const char* kLegalPng = "legal 4096 x 4096 8-bit PNG";

struct Picture {
    std::string name;
    Bytes bytes;
};

// The pictures, made in `dir`; empty when one cannot be made.
std::vector<Picture> pictures(const fs::path& dir) {
    std::vector<Picture> out;
    const auto card = [&](int side, const char* name) {
        const fs::path ppm = dir / name;
        return run("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=" + std::to_string(side) + "x" + std::to_string(side) +
                   ":rate=1,noise=alls=8:allf=t -frames:v 1 " + quote(ppm))
                   ? ppm
                   : fs::path{};
    };
    const fs::path card3000 = card(3000, "card-3000.ppm"), card4096 = card(4096, "card-4096.ppm");
    if (card3000.empty() || card4096.empty()) return {};
    const fs::path scans = dir / "hundred.scans";
    std::ofstream(scans) << hundred_scans();
    struct Made {
        const char* name;
        std::string command;
    };
    const Made made[] = {
        {"legal 3000 x 3000 baseline JPEG", "cjpeg -quality 90 -outfile OUT " + quote(card3000)},
        {"legal 4096 x 4096 progressive JPEG", "cjpeg -quality 90 -progressive -outfile OUT " + quote(card4096)},
        {kLegalPng, "ffmpeg -nostdin -y -i " + quote(card4096) + " -pix_fmt rgb24 OUT"},
        // The same test card without the noise: smooth areas, as most artwork has, deflate to a
        // fifteenth of the noisy card's bytes, and inflating them no longer outweighs the rest.
        {"legal 4096 x 4096 8-bit PNG, test card without noise",
         "ffmpeg -nostdin -y -f lavfi -i testsrc2=size=4096x4096:rate=1 -frames:v 1 -pix_fmt rgb24 OUT"},
        {"crafted 4096 x 4096 JPEG of 100 scans over every block",
         "cjpeg -quality 90 -scans " + quote(scans) + " -outfile OUT " + quote(card4096)},
        {"crafted 4096 x 4096 lossless JPEG", "ffmpeg -nostdin -y -i " + quote(card4096) + " -c:v ljpeg -pix_fmt bgr24 OUT"},
    };
    for (const Made& m : made) {
        const fs::path file = dir / (std::to_string(out.size()) + (std::strstr(m.name, "PNG") ? ".png" : ".jpg"));
        std::string command = m.command;
        command.replace(command.find("OUT"), 3, quote(file));
        if (!run(command)) {
            std::fprintf(stderr, "could not make the %s\n", m.name);
            return {};
        }
        out.push_back({m.name, read_file(file)});
    }
    // The 12-bit JPEG: the baseline picture's frame header saying 12 bits a sample.
    Bytes twelve = out[0].bytes;
    for (std::size_t i = 2; i + 4 < twelve.size(); i += 2 + (static_cast<std::size_t>(twelve[i + 2]) << 8 | twelve[i + 3]))
        if (twelve[i + 1] == 0xC0) {
            twelve[i + 1] = 0xC1;
            twelve[i + 4] = 12;
            break;
        }
    out.push_back({"crafted 3000 x 3000 12-bit JPEG", twelve});
    const fs::path adam7 = dir / "adam7.png", cmyk = dir / "cmyk.jpg";
    if (!write_adam7_16bit(adam7) || !write_cmyk_progressive(cmyk)) return {};
    out.push_back({"crafted 4096 x 4096 16-bit Adam7 PNG", read_file(adam7)});
    out.push_back({"crafted 4096 x 4096 CMYK progressive JPEG", read_file(cmyk)});
    std::vector<fs::path> examples;
    for (const auto& e : fs::directory_iterator(QV_HOSTILE_COVERS))
        if (e.path().filename().string().find("blocks") == std::string::npos) examples.push_back(e.path());
    std::sort(examples.begin(), examples.end());
    for (const fs::path& p : examples) out.push_back({"example " + p.filename().string(), read_file(p)});
    const Bytes zeros = read_file(fs::path(QV_HOSTILE_COVERS) / "png_1x1_16MB_of_zeros_after_the_row.png");
    out.push_back({"crafted PNG of 1 x 1 and 32 GiB of zeros after its row",
                   qv::testing::png::with_more_zeros_after_the_row(zeros, 32'000'000)});
    out.push_back({"crafted PNG of 1 x 1 after 31 MB of empty coded blocks",
                   qv::testing::png::with_empty_coded_blocks(2'700'000)});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char templ[] = "/tmp/cover_decode-XXXXXX";
    if (!::mkdtemp(templ)) return 1;
    const fs::path dir = templ;
    std::printf("load average (1, 5 min) before: %s; %d rounds each\n", load_average().c_str(), rounds);
    const std::vector<Picture> all = pictures(dir);
    fs::remove_all(dir);
    if (all.empty()) return 1;
    {
        // The module is loaded before anything is counted.
        qv::platform::CpuBudget budget(1.0);
        (void)qv::platform::decode_cover({}, 1, 1, budget);
    }
    std::printf("%-58s %10s | %9s %9s | %s\n", "picture", "bytes", "best ms", "worst ms", "outcome");
    double largest = 0, png_best = 0;
    std::string costliest;
    for (const Picture& p : all) {
        double best = 1e30, worst = 0;
        // Each outcome and in how many rounds (a picture near the bound may be given up in some).
        std::vector<std::pair<std::string, int>> outcomes;
        for (int r = 0; r < rounds; ++r) {
            const double t0 = qv::platform::thread_cpu_seconds();
            qv::platform::CpuBudget budget(qv::kCoverCpuSeconds);
            const auto image = qv::platform::decode_cover(p.bytes, qv::kMaxCoverSide, qv::kCoverTextureSide, budget);
            const double ms = (qv::platform::thread_cpu_seconds() - t0) * 1e3;
            best = std::min(best, ms);
            worst = std::max(worst, ms);
            const std::string outcome =
                image ? std::to_string(image->width) + " x " + std::to_string(image->height) : image.error();
            auto same = std::find_if(outcomes.begin(), outcomes.end(), [&](const auto& o) { return o.first == outcome; });
            if (same == outcomes.end()) outcomes.emplace_back(outcome, 1);
            else ++same->second;
        }
        std::string outcome;
        for (const auto& [text, n] : outcomes)
            outcome += (outcome.empty() ? "" : "; ") + text + (outcomes.size() > 1 ? " (" + std::to_string(n) + ")" : "");
        if (p.name == kLegalPng) png_best = best;
        if (worst > largest) {
            largest = worst;
            costliest = p.name;
        }
        std::printf("%-58s %10zu | %9.2f %9.2f | %s\n", p.name.c_str(), p.bytes.size(), best, worst, outcome.c_str());
    }
    const auto png = std::find_if(all.begin(), all.end(), [](const Picture& p) { return p.name == kLegalPng; });
    const Inflating floor = inflate_alone(png->bytes, rounds);
    std::printf("reference: the legal PNG's data inflated alone by ISA-L %.1f ms (its decode and shrink %.2f x that), "
                "by zlib %.1f ms\n",
                floor.isal, png_best / floor.isal, floor.zlib);
    std::printf("largest: %.1f ms (%s), %.2f of the 1 s bound\nload average (1, 5 min) after: %s\n", largest,
                costliest.c_str(), largest / 1000.0, load_average().c_str());
    return largest < 1000.0 ? 0 : 1;
}
