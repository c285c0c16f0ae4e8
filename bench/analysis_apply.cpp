// The main thread's cost of applying one analysis result (a beat-analysed track: 640 waveform
// values and a 4-minute beat map) in a library of 100,000 tracks, through the per-frame step.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <imgui.h>

#include "app/analysis/analysis_actions.h"
#include "app/shell/create_app.h"
#include "app/state/app_state.h"

// Fills a library with made-up paths, then feeds prepared results through a fresh channel each
// round and times the call that drains them.
int main() {
    using Clock = std::chrono::steady_clock;
    ImGuiContext* gui = ImGui::CreateContext();
    // A null name keeps ImGui from reading or writing its settings file in the working directory.
    ImGui::GetIO().IniFilename = nullptr;
    const auto dir = std::filesystem::temp_directory_path() / "qv-bench-analysis-apply";
    std::filesystem::create_directories(dir);

    qv::AppPlatform p;
    // Stands in for the engine: crx and etx die when the lambda returns, so no engine is at the
    // other ends.
    p.spawn_engine = [] {
        auto [ctx, crx] = qv::channel<qv::EngineCommand>();
        auto [etx, erx] = qv::channel<qv::EngineEvent>();
        return std::pair{std::move(ctx), std::move(erx)};
    };
    p.now = [] { return Clock::now(); };
    p.files_dir = dir.string();
    auto app = qv::create_app_state(std::move(p), {});

    constexpr std::size_t kTracks = 100'000;
    for (std::size_t i = 0; i < kTracks; ++i) {
        qv::Track t;
        t.path = "/music/artist " + std::to_string(i % 997) + "/album " + std::to_string(i % 31) + "/track " +
                 std::to_string(i) + ".mp3";
        app->library.push_back(std::move(t));
    }
    qv::AnalysisResult proto;
    proto.waveform.assign(640, 0.5f);
    proto.beat_map = qv::BeatMap{124.0f, 0.9f, {}};
    // 496 beats, 60/124 s apart, run from 0.2 s to about 239.7 s, just inside the 240 s duration.
    for (int i = 0; i < 496; ++i) proto.beat_map->times.push_back(0.2 + i * 60.0 / 124.0);
    proto.bpm = 124.0f;
    proto.duration = qv::TimeSpan{240, 0};
    proto.beat_analyzed = true;

    // Results prepared beforehand, spread over the library, sent in batches of 1,000 and
    // applied by the per-frame step; only the step is timed.
    constexpr std::size_t kResults = 20'000;
    double total = 0.0;
    for (std::size_t round = 0; round < kResults / 1000; ++round) {
        // tx stays in scope until the round ends, so the channel is still open while the results
        // are drained.
        auto [tx, rx] = qv::channel<qv::AnalysisResult>();
        app->analysis_rx.emplace(std::move(rx));
        app->analysis_total = 1000;
        for (std::size_t i = 0; i < 1000; ++i) {
            qv::AnalysisResult r = proto;
            // 7919 shares no factor with 100,000, so the 20,000 indices all differ. Index 13, for
            // example, gives 102,947 and so track 2,947.
            r.path = app->library[(round * 1000 + i) * 7919 % kTracks].path;
            tx.send(std::move(r));
        }
        const auto t0 = Clock::now();
        qv::drain_analysis_results(app->analysis(), app->lists(), app->imports(), app->status(), app->layout_state(),
                                   app->platform);
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    std::printf("applying one result in a library of %zu tracks: %.2f µs (mean of %zu)\n", kTracks,
                total * 1e6 / kResults, kResults);
    // The application object goes before the ImGui context it was created under.
    app.reset();
    ImGui::DestroyContext(gui);
    std::filesystem::remove_all(dir);
    return 0;
}
