/*
 * Brings the saved library and QUEUE back into the app state. The stored tracks' paths are added
 * to the library first, then stored values are laid over the tracks found by path, and the QUEUE
 * follows with its own paths. Whether or not the file could be read, a snapshot of the resulting
 * lists is recorded at the end.
 */
#include "app/library_restore.h"

#include "app/add_tracks.h"
#include "app/app_state.h"
#include "common/path_identity.h"

namespace qv {

namespace {

void record_restored_snapshot(AppState& app) {
    app.library_save.last_saved_lists = take_saved_lists_snapshot(app.library, app.queue, app.library_revision);
}

}  // namespace

void restore_music_library(AppState& app) {
    auto lists = read_saved_lists(app.library_path());
    if (!lists) {
        if (!lists.error().not_found) {
            app.status_message =
                "曲一覧の保存ファイルを読めません：" + lists.error().text + "。元の保存ファイルは保持します。";
            // Set only when the file could not be read for a reason other than being absent; an
            // absent file is an ordinary first start and shows no message.
            app.library_save.keep_unreadable_file = true;
        }
        record_restored_snapshot(app);
        return;
    }
    // Done before anything is added, because the stored records are matched to library tracks by
    // path further down.
    for (Track& t : lists->tracks) t.path = make_absolute(t.path);
    for (std::string& p : lists->queue) p = make_absolute(p);

    std::vector<std::string> paths;
    paths.reserve(lists->tracks.size());
    for (const Track& t : lists->tracks) paths.push_back(t.path);
    add_tracks_to_library(app, paths);

    // The file gives back what the music files cannot: the learned duration and tempo, and the
    // whole record of a track whose file is gone.
    for (const Track& stored : lists->tracks) {
        const auto idx = app.library.find(stored.path);
        if (!idx) continue;
        Track& track = app.library[*idx];
        if (track.missing) {
            std::string path = std::move(track.path);  // equal to the stored one; the index's key stays
            track = stored;
            track.path = std::move(path);
            track.missing = true;
        } else {
            // The stored duration is taken even when it is empty, but an empty stored tempo leaves
            // the track's own in place.
            track.duration = stored.duration;
            if (stored.bpm) track.bpm = stored.bpm;
        }
    }

    app.queue = std::move(lists->queue);
    const std::vector<std::string> queue_paths = app.queue;
    add_tracks_to_library(app, queue_paths);
    if (!app.queue.empty()) app.queue_selection = 0;
    // Taken after both additions, so that tracks brought in by the QUEUE are part of it.
    record_restored_snapshot(app);
    app.status_message = "曲一覧 " + std::to_string(app.library.size()) + "曲 / QUEUE " +
                         std::to_string(app.queue.size()) + "曲を復元しました（停止中）";
}

}  // namespace qv
