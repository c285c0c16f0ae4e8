#include "app/lists/import_jobs.h"

#include <chrono>

#include "app/lists/add_tracks.h"
#include "app/app_state.h"

namespace qv {

void start_import_job(AppState& app, std::vector<std::string> paths) {
    if (paths.empty()) return;
    app.import_jobs.push_back(spawn_import_worker(std::move(paths)));
    app.status_message = kImportRunning;
}

void import_dropped_files(AppState& app, ShellFrame& frame) {
    std::vector<std::string> dropped;
    dropped.reserve(frame.dropped_files.size());
    for (std::string& p : frame.dropped_files)
        if (!p.empty()) dropped.push_back(std::move(p));
    frame.dropped_files.clear();
    start_import_job(app, std::move(dropped));
}

std::string import_done_message(std::size_t found, std::size_t errors) {
    return "曲一覧へ" + std::to_string(found) + "曲取り込みました。QUEUEには自動追加していません。読み込み不可：" +
           std::to_string(errors) + "件";
}

void poll_import_jobs(AppState& app, ShellFrame& frame) {
    if (!app.import_jobs.empty()) {
        auto got = app.import_jobs.front().try_recv();
        if (got) {
            app.import_jobs.pop_front();
            ImportResult result = std::move(*got);
            // Repeats and tracks already in the library count: the number is what the job found.
            const std::size_t found = result.found.size();
            const std::size_t errors = result.error_count;
            app.import_errors = std::move(result.errors);
            // New lines, perhaps as many as before: their texts are noted again for the fonts.
            app.glyphs_import_errors_size = 0;
            add_tracks_to_library(app, app, app, app.platform, std::move(result.found));
            app.status_message = import_done_message(found, errors);
        } else if (got.error() == RecvError::Disconnected) {
            app.import_jobs.pop_front();
            app.status_message = kImportInterrupted;
        }
    }
    if (!app.import_jobs.empty()) frame.request_repaint_after(std::chrono::milliseconds(100));
}

}  // namespace qv
