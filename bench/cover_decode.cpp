// Decode time of a 1000 × 1000 cover picture (JPEG and PNG, made by ffmpeg from a noisy test
// card) with the program's decoder (FFmpeg's decoders plus the conversion to RGBA), beside
// stb_image, which decoded covers before, in the same run. Also the mean difference between
// the two results per channel, to show that both give the same picture.
//
//   cover_decode [rounds]    (default 30 decodes per format and decoder)

#include "platform/image_decoder.h"

#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()) == 0; }

std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// CPU time of this thread: the machine's load does not stretch it as it stretches wall time.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    char templ[] = "/tmp/cover_decode-XXXXXX";
    if (!::mkdtemp(templ)) return 1;
    const fs::path dir = templ;
    const std::string source = "-f lavfi -i testsrc2=size=1000x1000:rate=1,noise=alls=12:allf=t -frames:v 1";
    struct Picture {
        const char* name;
        std::string args;
    };
    const Picture pictures[] = {{"cover.jpg", "-pix_fmt yuvj420p -q:v 3"}, {"cover.png", "-pix_fmt rgb24"}};

    std::printf("load average (1, 5 min) before: %s; %d decodes each\n", load_average().c_str(), rounds);
    std::printf("%-10s %9s | %8s %10s %7s | %8s %10s %7s | %11s\n", "picture", "bytes", "stb", "FFmpeg", "ratio",
                "stb", "FFmpeg", "ratio", "mean |diff|");
    std::printf("%-10s %9s | %27s | %27s |\n", "", "", "CPU ms (this thread)", "wall ms");
    for (const Picture& p : pictures) {
        const fs::path file = dir / p.name;
        if (!run("ffmpeg -nostdin -y " + source + " " + p.args + " '" + file.string() + "'")) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", p.name);
            return 1;
        }
        const auto bytes = read_file(file);
        std::vector<double> stb_ms, ffmpeg_ms, stb_cpu, ffmpeg_cpu;
        std::vector<std::uint8_t> stb_rgba, ffmpeg_rgba;
        // Alternating, so that a change in the machine's load falls on both alike.
        for (int r = 0; r < rounds; ++r) {
            auto t0 = Clock::now();
            double c0 = thread_cpu_ms();
            int w = 0, h = 0, n = 0;
            if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n)) return 1;
            stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
            if (!pixels) return 1;
            stb_rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
            stbi_image_free(pixels);
            stb_cpu.push_back(thread_cpu_ms() - c0);
            stb_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

            t0 = Clock::now();
            c0 = thread_cpu_ms();
            auto image = qv::platform::decode_image(bytes, 4096);
            if (!image) {
                std::fprintf(stderr, "%s: %s\n", p.name, image.error().c_str());
                return 1;
            }
            ffmpeg_cpu.push_back(thread_cpu_ms() - c0);
            ffmpeg_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            ffmpeg_rgba = std::move(image->rgba);
        }
        double diff = 0;
        for (std::size_t i = 0; i < stb_rgba.size() && i < ffmpeg_rgba.size(); ++i)
            diff += std::abs(static_cast<int>(stb_rgba[i]) - static_cast<int>(ffmpeg_rgba[i]));
        diff /= static_cast<double>(std::max<std::size_t>(stb_rgba.size(), 1));
        const double sc = median(stb_cpu), fc = median(ffmpeg_cpu), sw = median(stb_ms), fw = median(ffmpeg_ms);
        std::printf("%-10s %9zu | %8.2f %10.2f %6.2fx | %8.2f %10.2f %6.2fx | %11.2f\n", p.name, bytes.size(), sc, fc,
                    fc / sc, sw, fw, fw / sw, diff);
    }
    std::printf("(medians; ratio = FFmpeg / stb, above 1 is slower)\nload average (1, 5 min) after: %s\n",
                load_average().c_str());
    fs::remove_all(dir);
    return 0;
}
