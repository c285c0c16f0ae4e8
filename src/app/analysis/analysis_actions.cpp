/*
 * Runs track analysis in the background, one batch at a time, and writes the results into the
 * library. A present analysis_rx marks a running batch: neither starter begins another while it is
 * set, and the drain step clears it once the channel has closed. Results come through that channel
 * and are applied one by one by whoever drains. A beat batch requested during a waveform batch
 * waits as a flag, which the drain step turns into a start.
 */
#include "app/analysis/analysis_actions.h"

#include <memory>

#include "analyze/analysis_cache.h"

namespace qv {

namespace {

// Call only while no batch runs, because the counters restart and the receiver is replaced.
void start_batch(AnalysisState& analysis, const LayoutState& layout, const AppPlatform& platform,
                 std::vector<std::string> jobs, bool analyze_beats) {
    // Counted before the list is moved into the worker.
    analysis.analysis_total = jobs.size();
    analysis.analysis_done = 0;
    analysis.analysis_reused = 0;
    analysis.analysis_errors = 0;
    analysis.beat_batch_running = analyze_beats;
    AnalyzeJob job = platform.analyze_job ? platform.analyze_job : AnalyzeJob(analyze_track);
    analysis.analysis_rx = spawn_analysis_worker(std::move(jobs), analyze_beats, resolve_analysis_cache_dir(layout, platform),
                                            std::move(job));
}

// A result counts even when its track has left the library meanwhile; only the track update is
// skipped. If the first of 3 results comes from the cache, the status reads 1 / 3 with the saved
// mark.
void apply_result(AnalysisState& analysis, ListState& lists, ImportState& imports, StatusLine& status,
                  AnalysisResult result) {
    ++analysis.analysis_done;
    if (result.from_cache) ++analysis.analysis_reused;
    if (result.error) ++analysis.analysis_errors;
    if (result.beat_analyzed) ++lists.library_revision;
    if (result.error) imports.import_errors.push_back(result.path + ": " + *result.error);

    if (auto idx = library_index_of(lists, result.path)) {
        Track& track = lists.library[*idx];
        if (result.beat_analyzed) {
            // A beat analysis replaces the old map even when it found none, and a missing tempo
            // falls back to source_bpm, so nothing of an earlier analysis lingers.
            track.beat_map = result.beat_map ? std::make_shared<const BeatMap>(std::move(*result.beat_map)) : nullptr;
            track.bpm = result.bpm ? result.bpm : track.source_bpm;
        }
        // A result without a duration or waveform leaves the track's present one in place.
        if (result.duration) track.duration = result.duration;
        if (!result.waveform.empty()) track.waveform = std::move(result.waveform);
    }
    status.status_message = "解析  " + std::to_string(analysis.analysis_done) + " / " + std::to_string(analysis.analysis_total) +
                         (result.from_cache ? "（保存済み）" : "");
}

}  // namespace

std::string resolve_analysis_cache_dir(const LayoutState& layout, const AppPlatform& platform) {
    return analysis_cache_dir(layout.layout.analysis_cache_dir, platform.files_dir);
}

void start_waveform_batch(AnalysisState& analysis, const ListState& lists, const LayoutState& layout,
                          const AppPlatform& platform) {
    if (analysis.analysis_rx) return;
    std::vector<std::string> jobs;
    for (const Track& t : lists.library)
        if (!t.missing && (t.waveform.empty() || !t.duration)) jobs.push_back(t.path);
    if (jobs.empty()) return;
    start_batch(analysis, layout, platform, std::move(jobs), false);
}

void schedule_batch_analysis(AnalysisState& analysis, const ListState& lists, StatusLine& status,
                             const LayoutState& layout, const AppPlatform& platform) {
    if (lists.library.empty()) {
        analysis.batch_analysis_reserved = false;
        return;
    }
    if (!analysis.analysis_rx) {
        analysis.batch_analysis_reserved = false;
        std::vector<std::string> jobs;
        jobs.reserve(lists.library.size());
        for (const Track& t : lists.library) jobs.push_back(t.path);
        start_batch(analysis, layout, platform, std::move(jobs), true);
        status.status_message = "BPM / BEAT ANALYZE 0 / " + std::to_string(analysis.analysis_total);
        return;
    }
    // A running beat batch already answers the request, so nothing is reserved.
    if (analysis.beat_batch_running) return;
    analysis.batch_analysis_reserved = true;
    status.status_message =
        "BPM／ビート解析を予約：波形解析の完了後に全" + std::to_string(lists.library.size()) + "曲を解析します";
}

bool drain_analysis_results(AnalysisState& analysis, ListState& lists, ImportState& imports, StatusLine& status,
                            const LayoutState& layout, const AppPlatform& platform) {
    bool closed = false;
    while (analysis.analysis_rx) {
        auto next = analysis.analysis_rx->try_recv();
        if (!next) {
            // Either error ends this round of taking results, but only Disconnected ends the
            // batch.
            closed = next.error() == RecvError::Disconnected;
            break;
        }
        apply_result(analysis, lists, imports, status, std::move(*next));
    }
    if (closed) {
        // The receiver must go before the reservation is checked below, or schedule_batch_analysis
        // would see a running batch and not start the reserved one.
        analysis.analysis_rx.reset();
        analysis.beat_batch_running = false;
        status.status_message = "解析完了：" + std::to_string(analysis.analysis_done) + "曲（保存済み再利用 " +
                             std::to_string(analysis.analysis_reused) + "曲）" +
                             (analysis.analysis_errors != 0 ? "／エラーは取り込み結果で確認" : "");
    }
    if (analysis.batch_analysis_reserved) {
        if (!analysis.analysis_rx)
            schedule_batch_analysis(analysis, lists, status, layout, platform);
        else
            status.status_message = "波形解析 " + std::to_string(analysis.analysis_done) + "/" +
                                 std::to_string(analysis.analysis_total) + "／完了後に全曲のBPM・ビート解析を開始";
    }
    // Also true when the reserved batch has just been started above.
    return analysis.analysis_rx.has_value();
}

}  // namespace qv
