/*
 * Turns a recorded ask into a file dialog and passes the chosen paths on to the import or export
 * code. An import or export dialog that gives back nothing ends the ask there.
 */
#include "app/shell/file_asks.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/layout_ui/layout_actions.h"
#include "app/lists/import_jobs.h"
#include "app/lists/list_edit.h"

namespace qv {
namespace {

const platform::FileFilter kAudioFilter{"音声", {"mp3", "wav", "flac", "ogg", "m4a"}};
const platform::FileFilter kPlaylistFilter{"プレイリスト", {"m3u", "m3u8"}};

}  // namespace

void answer_file_ask(FileAsk ask, const ListState& lists, ImportState& imports, LayoutState& layout,
                     const AnalysisState& analysis, StatusLine& status, const AppPlatform& platform) {
    // Without dialogs every ask is dropped here, the cache folder one included.
    auto* dialogs = platform.file_dialogs.get();
    if (!dialogs) return;
    switch (ask) {
        case FileAsk::AddFiles:
        case FileAsk::ReadPlaylist: {
            // Both asks differ only in the filter; the import job gets the paths alone.
            auto files = dialogs->open_files(ask == FileAsk::AddFiles ? kAudioFilter : kPlaylistFilter);
            if (!files.empty()) start_import_job(imports, status, std::move(files));
            return;
        }
        case FileAsk::AddFolder:
            // The folder goes in as a list of one, through the same import call as files.
            if (auto folder = dialogs->choose_folder(std::nullopt)) start_import_job(imports, status, {*folder});
            return;
        case FileAsk::ExportQueue: {
            const platform::FileFilter filters[] = {{"M3U8 (UTF-8)", {"m3u8"}}, {"M3U (UTF-8)", {"m3u"}}};
            if (auto path = dialogs->save_file(filters, "queue.m3u8")) export_queue(lists, status, *path);
            return;
        }
        case FileAsk::AnalysisCacheFolder:
            choose_analysis_cache_folder(layout, analysis, platform);
            return;
    }
}

void answer_pending_file_ask(ShellState& shell, const ListState& lists, ImportState& imports, LayoutState& layout,
                             const AnalysisState& analysis, StatusLine& status, const AppPlatform& platform) {
    // The exchange clears the ask before the dialog opens, so it is answered once and an ask
    // recorded meanwhile isn't wiped afterwards.
    if (auto ask = std::exchange(shell.file_ask, std::nullopt))
        answer_file_ask(*ask, lists, imports, layout, analysis, status, platform);
}

}  // namespace qv
