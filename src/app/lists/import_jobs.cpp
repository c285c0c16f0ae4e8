/*
 * Turns dropped or given paths into background jobs and later folds each job's result into the
 * library. New jobs go to the back of imports.import_jobs and poll_import_jobs takes from the
 * front, so results are applied in the order the jobs started, at most one per call. Starting,
 * finishing and losing a job each replace the status message.
 */
#include "app/lists/import_jobs.h"

#include <chrono>

#include "app/lists/add_tracks.h"

namespace qv {

void start_import_job(ImportState& imports, StatusLine& status, std::vector<std::string> paths) {
    if (paths.empty()) return;
    imports.import_jobs.push_back(spawn_import_worker(std::move(paths)));
    status.status_message = kImportRunning;
}

void import_dropped_files(ImportState& imports, StatusLine& status, ShellFrame& frame) {
    std::vector<std::string> dropped;
    dropped.reserve(frame.dropped_files.size());
    for (std::string& p : frame.dropped_files)
        if (!p.empty()) dropped.push_back(std::move(p));
    frame.dropped_files.clear();
    // When every dropped path was empty this list is empty too, and neither a job nor a status
    // message results.
    start_import_job(imports, status, std::move(dropped));
}

std::string import_done_message(std::size_t found, std::size_t errors) {
    return "曲一覧へ" + std::to_string(found) + "曲取り込みました。QUEUEには自動追加していません。読み込み不可：" +
           std::to_string(errors) + "件";
}

void poll_import_jobs(ImportState& imports, ListState& lists, AnalysisState& analysis, StatusLine& status,
                      ShellState& shell, const LayoutState& layout, const AppPlatform& platform, ShellFrame& frame) {
    if (!imports.import_jobs.empty()) {
        auto got = imports.import_jobs.front().try_recv();
        if (got) {
            imports.import_jobs.pop_front();
            ImportResult result = std::move(*got);
            // Repeats and tracks already in the library count: the number is what the job found.
            const std::size_t found = result.found.size();
            const std::size_t errors = result.error_count;
            imports.import_errors = std::move(result.errors);
            // New lines, perhaps as many as before: their texts are noted again for the fonts.
            shell.glyphs_import_errors_size = 0;
            add_tracks_to_library(lists, analysis, layout, platform, std::move(result.found));
            // Both counts were taken before the library call, because result.found has been moved
            // away by now.
            status.status_message = import_done_message(found, errors);
        } else if (got.error() == RecvError::Disconnected) {
            imports.import_jobs.pop_front();
            status.status_message = kImportInterrupted;
        }
    }
    // Tested after the pop above, so the last job's result ends the repaint requests.
    if (!imports.import_jobs.empty()) frame.request_repaint_after(std::chrono::milliseconds(100));
}

}  // namespace qv
