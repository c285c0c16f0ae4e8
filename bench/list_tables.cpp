// The lists at their sizes of a long evening: sorting a 100,000-track library by title and by
// BPM, one headless frame of the list panel with that library and with a 10,000-entry QUEUE
// (CPU time of building the frame; nothing is rendered), and the QUEUE totals. Prints medians.
//   build/bench/bench_list_tables
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "app/lists/list_edit.h"
#include "app/lists/list_panel.h"
#include "app/lists/list_sort.h"
#include "app/shell/create_app.h"
#include "app/state/app_state.h"

namespace {

// CPU time of the whole process, summed over its threads: work spread over several threads counts
// in full, and time spent asleep or waiting does not count.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Calls f back to back and returns the middle of the sorted times, so a slow first run does not
// shift the figure. With an even count it is the upper middle: 50 runs give index 25, the 26th
// smallest. runs must be at least 1, and everything inside f is timed.
template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const double start = cpu_ms();
        f();
        t.push_back(cpu_ms() - start);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// The content depends only on n, so every run of the bench gets the same library. Paths are
// distinct because each holds i.
std::vector<qv::Track> make_library(std::size_t n) {
    const char* words[] = {"夜明けの", "Midnight", "Über", "Café", "桜", "Blue", "Ωmega", "tango", "東京", "Samba"};
    std::vector<qv::Track> lib;
    lib.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        qv::Track t;
        t.path = "/home/dj/Music/アーティスト " + std::to_string(i % 700) + "/Album " + std::to_string(i % 97) + "/" +
                 std::to_string(i) + " - 曲.mp3";
        t.artist = "アーティスト " + std::to_string(i % 700);
        // For n = 100,000 the factor 7919 shares no divisor with n, so each number ends exactly
        // one title and no two titles tie. Track 1 becomes "tango Café 7919".
        t.title = std::string(words[(i * 7) % 10]) + " " + words[(i * 3) % 10] + " " + std::to_string((i * 7919) % n);
        t.album = "Album " + std::to_string(i % 97);
        // Tracks 0, 11, 22 and so on keep the default tempo; the rest get 80.0 to 179.9 in tenths,
        // for example 83.7 for track 1.
        if (i % 11) t.bpm = 80.0f + static_cast<float>((i * 37) % 1000) / 10.0f;
        t.duration = qv::TimeSpan{180 + i % 200, 0};
        lib.push_back(std::move(t));
    }
    return lib;
}

std::unique_ptr<qv::AppState> make_app(const std::filesystem::path& dir) {
    qv::AppPlatform p;
    // No engine thread runs here: the command receiver and the event sender are destroyed when the
    // lambda returns, and the app gets the opposite ends.
    p.spawn_engine = [] {
        auto [ctx, crx] = qv::channel<qv::EngineCommand>();
        auto [etx, erx] = qv::channel<qv::EngineEvent>();
        return std::pair{std::move(ctx), std::move(erx)};
    };
    p.upload_texture = [](const std::string&, int, int, const std::uint8_t*) { return qv::TextureId{}; };
    p.now = [] { return std::chrono::steady_clock::now(); };
    p.files_dir = dir.string();
    p.credentials = std::make_unique<qv::platform::MemoryCredentialStore>();
    return qv::create_app_state(std::move(p), {});
}

double frame_ms(qv::AppState& app) {
    return median_ms(50, [&] {
        ImGui::GetIO().DeltaTime = 1.0f / 30.0f;
        ImGui::NewFrame();
        // Position and size apply to the next Begin, so they are set again in each frame to keep
        // the visible area the same in all 50.
        ImGui::SetNextWindowPos(ImVec2(8, 620));
        ImGui::SetNextWindowSize(ImVec2(946, 400));
        ImGui::Begin("曲一覧 / QUEUE");
        qv::draw_list_panel(app);
        ImGui::End();
        ImGui::Render();
    });
}

}  // namespace

int main() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(960, 840);
    const auto dir = std::filesystem::temp_directory_path() / "qv-bench-list-tables";
    std::filesystem::create_directories(dir);
    auto app = make_app(dir);
    app->library = make_library(100'000);

    // Each run sorts a freshly shuffled library (the shuffle is not timed).
    std::mt19937 rng(7);
    // Has its own loop instead of median_ms because the shuffle must stay outside the clock.
    // Clearing library_sort keeps the sort state of one run from reaching the next.
    auto sort_ms = [&](const char* key) {
        std::vector<double> t;
        for (int run = 0; run < 7; ++run) {
            std::vector<std::size_t> order(app->library.size());
            std::iota(order.begin(), order.end(), std::size_t{0});
            std::shuffle(order.begin(), order.end(), rng);
            app->library.reorder(order);
            app->library_sort = {};
            const double start = cpu_ms();
            qv::sort_list_by_column(app->lists(), app->playback(), qv::ListKind::Library, key);
            t.push_back(cpu_ms() - start);
        }
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    };
    std::printf("sort 100,000 tracks by title: %.1f ms (CPU)\n", sort_ms("title"));
    std::printf("sort 100,000 tracks by BPM: %.1f ms (CPU)\n", sort_ms("bpm"));
    std::printf("sort 100,000 tracks by artist: %.1f ms (CPU)\n", sort_ms("artist"));
    {
        std::vector<std::size_t> order(app->library.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Shuffling only swaps entries, so order still holds each index exactly once when the next
        // run reuses it.
        const double reorder = median_ms(7, [&] {
            std::shuffle(order.begin(), order.end(), rng);
            app->library.reorder(order);
        });
        std::printf("  of which putting 100,000 tracks in a new order: %.1f ms (CPU)\n", reorder);
    }

    // Selects every third of the first 4,000 tracks, 1,334 in all, so that the table has both
    // selected and unselected rows to draw.
    for (std::size_t i = 0; i < 4000; i += 3) app->selected_paths.insert(app->library[i].path);
    std::printf("frame of the library table, 100,000 tracks: %.3f ms (CPU)\n", frame_ms(*app));

    // Steps of 13 wrap past the end of the library (i = 7,693 gives track 9) without repeating a
    // track within the 10,000 entries.
    for (std::size_t i = 0; i < 10'000; ++i) app->queue.push_back(app->library[(i * 13) % app->library.size()].path);
    // One entry has no library track, so looking up its path must fail without harm.
    app->queue.push_back("/not/in/the/library.mp3");
    app->queue_position = 40;
    app->queue_selection = 41;
    app->playing = true;
    app->position = qv::TimeSpan{30, 0};
    app->layout.active_list_tab = "queue";
    std::printf("frame of the QUEUE table, 10,001 entries (totals included): %.3f ms (CPU)\n", frame_ms(*app));
    qv::QueueTotals totals;
    const double totals_ms = median_ms(50, [&] { totals = qv::compute_queue_totals(*app, *app); });
    std::printf("QUEUE totals, 10,001 entries: %.3f ms (CPU); %zu entries, total %s\n", totals_ms, totals.count,
                qv::hours_minutes_seconds_text(totals.total).c_str());
    app->playing = false;
    const double queue_sort = median_ms(7, [&] {
        app->queue_sort = {};
        qv::sort_list_by_column(app->lists(), app->playback(), qv::ListKind::Queue, "title");
    });
    std::printf("sort the 10,001-entry QUEUE by title: %.1f ms (CPU)\n", queue_sort);
    // The app was built on this ImGui context and folder, so it is destroyed before either of them
    // goes.
    app.reset();
    ImGui::DestroyContext();
    std::filesystem::remove_all(dir);
}
