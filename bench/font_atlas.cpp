// Cost of the font atlas: the first build with the real fonts (Latin and the program's own texts,
// what the first frame needs), the Japanese table built after it on a thread of its own and swapped
// in, noting the texts of a large library (once with nothing new, once with new characters), and
// a rebuild of the whole atlas that adds the characters a library brings. No display is needed.
//
//   font_atlas [tracks]    (default 100,000 tracks)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "app/ui/fonts.h"
#include "common/text_decoding.h"
#include "library/track.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
    const std::size_t tracks = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
    ImGui::CreateContext();
    qv::FontGlyphs glyphs;

    int w = 0, h = 0;
    unsigned char* pixels = nullptr;
    auto t0 = Clock::now();
    const auto fonts = qv::install_fonts(qv::japanese_font_paths(), qv::symbol_font_path(), glyphs, 13.0f,
                                       qv::monospace_font_path());
    const double first = ms_since(t0);
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    std::printf("first build (files mapped, two sizes, atlas): %.1f ms, atlas %d x %d%s\n", first, w, h,
                fonts.japanese ? "" : "  (no Japanese font file)");

    if (glyphs.japanese_table_startable()) {
        t0 = Clock::now();
        glyphs.start_japanese_table();
        while (glyphs.japanese_table_state() != qv::FontGlyphs::TableState::Ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double table = ms_since(t0);
        t0 = Clock::now();
        glyphs.install_japanese_table();
        const double install = ms_since(t0);
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        std::printf("the Japanese table, built on a thread of its own: %.1f ms (%.2f x the first build); "
                    "swapped in on the main thread: %.2f ms; atlas %d x %d\n",
                    table, table / first, install, w, h);
    }

    // A library of ASCII and Japanese titles, then one whose titles use 2,000 further ideographs.
    std::vector<qv::Track> library(tracks);
    for (std::size_t i = 0; i < tracks; ++i) {
        qv::Track& t = library[i];
        t.path = "/music/artist " + std::to_string(i % 500) + "/album/" + std::to_string(i) + " 曲名.mp3";
        t.title = "曲名 " + std::to_string(i);
        t.artist = "アーティスト " + std::to_string(i % 500);
        t.album = "Album";
        t.genre = "Dance";
    }
    auto note_all = [&] {
        for (const qv::Track& t : library)
            for (const std::string* s : {&t.path, &t.title, &t.artist, &t.album, &t.genre}) glyphs.note(*s);
    };
    t0 = Clock::now();
    note_all();
    std::printf("noting %zu tracks, nothing new: %.1f ms\n", tracks, ms_since(t0));

    for (std::size_t i = 0; i < tracks; ++i) {
        std::string extra;
        qv::append_utf8(extra, static_cast<char32_t>(0x4E00 + (i * 7) % 2'000 * 10));
        library[i].title += extra;
    }
    t0 = Clock::now();
    note_all();
    std::printf("noting %zu tracks, new characters found: %.1f ms\n", tracks, ms_since(t0));

    t0 = Clock::now();
    glyphs.rebuild_atlas();
    std::printf("rebuild of the whole atlas with them added (main thread): %.1f ms\n", ms_since(t0));
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    std::printf("atlas %d x %d\n", w, h);
    ImGui::DestroyContext();
    return 0;
}
