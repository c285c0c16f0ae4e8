#include "app/shell/file_asks.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/layout_ui/layout_actions.h"
#include "app/lists/list_edit.h"

namespace qv {
namespace {

const platform::FileFilter kAudioFilter{"音声", {"mp3", "wav", "flac", "ogg", "m4a"}};
const platform::FileFilter kPlaylistFilter{"プレイリスト", {"m3u", "m3u8"}};

}  // namespace

void answer_file_ask(AppState& app, FileAsk ask) {
    platform::FileDialogs* dialogs = app.platform.file_dialogs.get();
    if (!dialogs) return;
    switch (ask) {
        case FileAsk::AddFiles:
        case FileAsk::ReadPlaylist: {
            auto files = dialogs->open_files(ask == FileAsk::AddFiles ? kAudioFilter : kPlaylistFilter);
            if (!files.empty()) start_import(app, std::move(files));
            return;
        }
        case FileAsk::AddFolder:
            if (auto folder = dialogs->choose_folder(std::nullopt)) start_import(app, {*folder});
            return;
        case FileAsk::ExportQueue: {
            const platform::FileFilter filters[] = {{"M3U8 (UTF-8)", {"m3u8"}}, {"M3U (UTF-8)", {"m3u"}}};
            if (auto path = dialogs->save_file(filters, "queue.m3u8")) export_queue(app, app, *path);
            return;
        }
        case FileAsk::AnalysisCacheFolder:
            choose_analysis_cache_folder(app, app, app.platform);
            return;
    }
}

void answer_pending_file_ask(AppState& app) {
    if (auto ask = std::exchange(app.file_ask, std::nullopt)) answer_file_ask(app, *ask);
}

}  // namespace qv
