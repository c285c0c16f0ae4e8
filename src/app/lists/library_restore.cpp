#include "app/lists/library_restore.h"

#include "app/lists/add_tracks.h"
#include "common/path_identity.h"

#include <optional>
#include <string_view>
#include <vector>

namespace qv {

namespace {

void record_restored_snapshot(ListState& lists) {
    lists.library_save.last_saved_lists = take_saved_lists_snapshot(lists.library, lists.queue, lists.library_revision);
}

}  // namespace

void restore_music_library(ListState& lists, AnalysisState& analysis, StatusLine& status, const LayoutState& layout,
                           const AppPlatform& platform) {
    auto saved = read_saved_lists(platform.library_path());
    if (!saved) {
        if (!saved.error().not_found) {
            status.status_message =
                "曲一覧の保存ファイルを読めません：" + saved.error().text + "。元の保存ファイルは保持します。";
            lists.library_save.keep_unreadable_file = true;
        }
        record_restored_snapshot(lists);
        return;
    }
    for (std::string& p : saved->queue) p = make_absolute(p);

    // The stored paths in stored order; a path repeated by the next record is passed once, so a
    // file of many records that name no file costs no more here than it did to read.
    std::vector<std::string> paths;
    {
        auto cursor = saved->tracks.cursor();
        std::optional<std::string_view> last;
        while (const auto path = cursor.next_path()) {
            if (path == last) continue;
            paths.push_back(make_absolute(*path));
            last = path;
        }
    }
    lists.library.reserve(lists.library.size() + paths.size());
    add_tracks_to_library(lists, analysis, layout, platform, std::move(paths));

    // The file gives back what the music files cannot: the learned duration and tempo, and the
    // whole record of a track whose file is gone.
    auto cursor = saved->tracks.cursor();
    Track stored;
    while (cursor.next(stored)) {
        make_absolute_in_place(stored.path);
        const auto idx = lists.library.find(stored.path);
        if (!idx) continue;
        Track& track = lists.library[*idx];
        if (track.missing) {
            // The stored fields replace the track's; its path stays, it is equal to the stored one.
            track.artist = stored.artist;
            track.title = stored.title;
            track.album = stored.album;
            track.genre = stored.genre;
            track.year = stored.year;
            track.track_number = stored.track_number;
            track.duration = stored.duration;
            track.bpm = stored.bpm;
            track.source_bpm = stored.source_bpm;
            track.waveform.clear();
            track.cover_art.reset();
            track.beat_map.reset();
        } else {
            track.duration = stored.duration;
            if (stored.bpm) track.bpm = stored.bpm;
        }
    }

    lists.queue = std::move(saved->queue);
    add_tracks_to_library(lists, analysis, layout, platform, lists.queue);
    if (!lists.queue.empty()) lists.queue_selection = 0;
    record_restored_snapshot(lists);
    status.status_message = "曲一覧 " + std::to_string(lists.library.size()) + "曲 / QUEUE " +
                         std::to_string(lists.queue.size()) + "曲を復元しました（停止中）";
}

}  // namespace qv
