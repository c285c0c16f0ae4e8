#include "app/analysis/analysis_actions.h"

#include <memory>

#include "analyze/analysis_cache.h"
#include "app/app_state.h"

namespace qv {

namespace {

void start_batch(AppState& app, std::vector<std::string> jobs, bool analyze_beats) {
    app.analysis_total = jobs.size();
    app.analysis_done = 0;
    app.analysis_reused = 0;
    app.analysis_errors = 0;
    app.beat_batch_running = analyze_beats;
    AnalyzeJob job = app.platform.analyze_job ? app.platform.analyze_job : AnalyzeJob(analyze_track);
    app.analysis_rx = spawn_analysis_worker(std::move(jobs), analyze_beats, resolve_analysis_cache_dir(app),
                                            std::move(job));
}

void apply_result(AppState& app, AnalysisResult result) {
    ++app.analysis_done;
    if (result.from_cache) ++app.analysis_reused;
    if (result.error) ++app.analysis_errors;
    if (result.beat_analyzed) ++app.library_revision;
    if (result.error) app.import_errors.push_back(result.path + ": " + *result.error);

    if (auto idx = library_index_of(app, result.path)) {
        Track& track = app.library[*idx];
        if (result.beat_analyzed) {
            track.beat_map = result.beat_map ? std::make_shared<const BeatMap>(std::move(*result.beat_map)) : nullptr;
            track.bpm = result.bpm ? result.bpm : track.source_bpm;
        }
        if (result.duration) track.duration = result.duration;
        if (!result.waveform.empty()) track.waveform = std::move(result.waveform);
    }
    app.status_message = "解析  " + std::to_string(app.analysis_done) + " / " + std::to_string(app.analysis_total) +
                         (result.from_cache ? "（保存済み）" : "");
}

}  // namespace

std::string resolve_analysis_cache_dir(const AppState& app) {
    return analysis_cache_dir(app.layout.analysis_cache_dir, app.platform.files_dir);
}

void start_waveform_batch(AppState& app) {
    if (app.analysis_rx) return;
    std::vector<std::string> jobs;
    for (const Track& t : app.library)
        if (!t.missing && (t.waveform.empty() || !t.duration)) jobs.push_back(t.path);
    if (jobs.empty()) return;
    start_batch(app, std::move(jobs), false);
}

void schedule_batch_analysis(AppState& app) {
    if (app.library.empty()) {
        app.batch_analysis_reserved = false;
        return;
    }
    if (!app.analysis_rx) {
        app.batch_analysis_reserved = false;
        std::vector<std::string> jobs;
        jobs.reserve(app.library.size());
        for (const Track& t : app.library) jobs.push_back(t.path);
        start_batch(app, std::move(jobs), true);
        app.status_message = "BPM / BEAT ANALYZE 0 / " + std::to_string(app.analysis_total);
        return;
    }
    if (app.beat_batch_running) return;
    app.batch_analysis_reserved = true;
    app.status_message =
        "BPM／ビート解析を予約：波形解析の完了後に全" + std::to_string(app.library.size()) + "曲を解析します";
}

bool drain_analysis_results(AppState& app) {
    bool closed = false;
    while (app.analysis_rx) {
        auto next = app.analysis_rx->try_recv();
        if (!next) {
            closed = next.error() == RecvError::Disconnected;
            break;
        }
        apply_result(app, std::move(*next));
    }
    if (closed) {
        app.analysis_rx.reset();
        app.beat_batch_running = false;
        app.status_message = "解析完了：" + std::to_string(app.analysis_done) + "曲（保存済み再利用 " +
                             std::to_string(app.analysis_reused) + "曲）" +
                             (app.analysis_errors != 0 ? "／エラーは取り込み結果で確認" : "");
    }
    if (app.batch_analysis_reserved) {
        if (!app.analysis_rx)
            schedule_batch_analysis(app);
        else
            app.status_message = "波形解析 " + std::to_string(app.analysis_done) + "/" +
                                 std::to_string(app.analysis_total) + "／完了後に全曲のBPM・ビート解析を開始";
    }
    return app.analysis_rx.has_value();
}

}  // namespace qv
