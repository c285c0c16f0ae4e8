/*
 * Applies what the list panel asked for in a frame to the library, the QUEUE and the playback
 * position, and computes the toolbar's conditions and the QUEUE figures. A removal ends the
 * frame's work; otherwise selection, queueing, reordering, sorting and the layout save follow in
 * that order. QUEUE entries are paths, which queue_track_indices resolves to library indices and
 * caches in ListState for the totals.
 */
#include "app/lists/list_edit.h"

#include <algorithm>
#include <cstdio>

#include "app/analysis/analysis_actions.h"
#include "app/layout_ui/layout_actions.h"
#include "app/lists/import_jobs.h"
#include "app/lists/library_save.h"
#include "app/lists/list_sort.h"
#include "app/lists/queue_edit.h"
#include "app/lists/selection.h"
#include "app/state/app_state.h"
#include "common/text_decoding.h"
#include "library/queue_export.h"

namespace qv {
namespace {

// clear_all wins over clear_queue, and the last branch dereferences remove_from_library, so call
// this only when one of the three is set. Cursors, selection and positions are reset afterwards
// because the indices they hold may now name another row or none.
void clear_lists(AppState& app, const ListRequests& r) {
    if (r.clear_all) {
        app.library.clear();
        app.queue.clear();
        app.cover_textures.clear();
    } else if (r.clear_queue) {
        app.queue.clear();
    } else {
        const std::string& path = *r.remove_from_library;
        app.library.remove_if([&](const Track& t) { return paths_equal(t.path, path); });
        app.cover_textures.release(path);
        std::erase_if(app.queue, [&](const std::string& q) { return paths_equal(q, path); });
    }
    app.selected_paths.clear();
    app.library_cursor.reset();
    app.selection_anchor.reset();
    app.queue_position.reset();
    app.queue_selection.reset();
    app.cue.reset();
    app.prepared_next.reset();
    save_music_library(app.lists(), app.status(), app.platform, false);
    app.status_message = "一覧を更新しました。音楽ファイル自体は削除していません。";
}

}  // namespace

bool import_pending(const ImportState& imports) { return !imports.import_jobs.empty(); }

bool can_analyse_beats(const AnalysisState& analysis, const ListState& lists) {
    return !analysis.beat_batch_running && !analysis.batch_analysis_reserved && !lists.library.empty();
}


void start_beat_analysis(AppState& app) {
    if (can_analyse_beats(app.analysis(), app.lists()))
        schedule_batch_analysis(app.analysis(), app.lists(), app.status(), app.layout_state(), app.platform);
}

bool can_export_queue(const ListState& lists, const ImportState& imports) {
    return !lists.queue.empty() && !import_pending(imports);
}

bool can_edit_library(const PlaybackState& playback, const ImportState& imports) {
    return !playback.playing && !import_pending(imports);
}

void export_queue(const ListState& lists, StatusLine& status, const std::string& path) {
    auto text = queue_export_text(lists.queue);
    std::expected<void, std::string> written;
    if (text)
        written = write_queue_export(path, *text);
    else
        written = std::unexpected(text.error());
    if (!written) {
        status.status_message = "書き出しに失敗しました：" + written.error();
        return;
    }
    status.status_message =
        "QUEUE " + std::to_string(lists.queue.size()) + "曲を書き出しました：" + to_valid_utf8(path);
}

const std::vector<std::optional<std::size_t>>& queue_track_indices(ListState& lists) {
    // The cache keeps a copy of the QUEUE it was built from and the library revision, and is
    // reused only when both still match. The returned reference points into lists, and its
    // contents change when a later call rebuilds the cache.
    auto& cache = lists.queue_tracks;
    if (cache.valid && cache.library_revision == lists.library.revision() && cache.queue == lists.queue)
        return cache.tracks;
    cache.queue = lists.queue;
    cache.tracks.clear();
    cache.tracks.reserve(lists.queue.size());
    for (const std::string& entry : lists.queue) cache.tracks.push_back(lists.library.find(entry));
    cache.library_revision = lists.library.revision();
    cache.valid = true;
    return cache.tracks;
}

QueueTotals compute_queue_totals(ListState& lists, const PlaybackState& playback) {
    const auto& tracks = queue_track_indices(lists);
    QueueTotals t;
    t.count = lists.queue.size();
    t.playing = playback.playing;
    // While playing, entries before the current one are skipped and the current one counts only
    // its unplayed part. With durations 200 s, 180 s and unknown, at 60 s into entry 1, total is
    // 380 s, remaining 120 s, remaining_count 2 and remaining_unanalysed 1. When stopped, skip is
    // 0 and the whole QUEUE remains.
    const std::size_t skip = playback.playing && playback.queue_position ? *playback.queue_position : 0;
    t.remaining_count = t.count > skip ? t.count - skip : 0;
    for (std::size_t i = 0; i < lists.queue.size(); ++i) {
        const auto& idx = tracks[i];
        const std::optional<TimeSpan> d = idx ? lists.library[*idx].duration : std::nullopt;
        if (d)
            t.total = t.total.saturating_add(*d);
        else
            ++t.unanalysed;
        if (i < skip) continue;
        if (!d) {
            ++t.remaining_unanalysed;
            continue;
        }
        const bool now_playing = playback.playing && playback.queue_position && i == *playback.queue_position;
        t.remaining = t.remaining.saturating_add(now_playing ? d->saturating_sub(playback.position) : *d);
    }
    return t;
}

std::string hours_minutes_seconds_text(TimeSpan span) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(span.secs / 3600),
                  static_cast<unsigned long long>(span.secs / 60 % 60), static_cast<unsigned long long>(span.secs % 60));
    return buf;
}

void apply_list_requests(AppState& app, const ListRequests& r, const Modifiers& modifiers) {
    if (r.remove_from_library || r.clear_all || r.clear_queue) {
        // Nothing else of this frame applies: the indices it names are gone.
        clear_lists(app, r);
        return;
    }
    if (r.library_click) select_library_row(app.lists(), *r.library_click, modifiers);
    if (r.add_to_queue && *r.add_to_queue < app.library.size()) {
        const std::size_t row = *r.add_to_queue;
        // A row inside the selection keeps the whole selection, so several tracks can be queued
        // through one of them. Another row is selected first, with empty modifiers so that a held
        // Shift or Ctrl plays no part.
        if (!app.selected_paths.contains(app.library[row].path)) select_library_row(app.lists(), row, Modifiers{});
        app.library_cursor = row;
        add_selection_to_queue(app.lists(), app.playback(), app.status());
    }
    if (r.queue_click && *r.queue_click < app.queue.size()) {
        app.queue_selection = *r.queue_click;
        // During playback a click moves only the selection; when stopped it also moves the
        // playback position to the start of that entry.
        if (!app.playing) {
            app.queue_position = *r.queue_click;
            app.position = TimeSpan{};
        }
    }
    if (r.play_next && can_play_next(app.lists(), app.playback(), *r.play_next)) {
        const std::size_t i = *r.play_next;
        // With QUEUE A B C D, position 0 and i 3, D is taken out and inserted at 1, giving A D B
        // C. The insert copies path, as the title lookup below still needs it.
        const std::size_t to = *app.queue_position + 1;
        std::string path = std::move(app.queue[i]);
        app.queue.erase(app.queue.begin() + static_cast<std::ptrdiff_t>(i));
        app.queue.insert(app.queue.begin() + static_cast<std::ptrdiff_t>(to), path);
        app.queue_selection = to;
        const auto idx = app.library.find(path);
        app.status_message = "次曲を変更：" + (idx ? app.library[*idx].title : to_valid_utf8(path));
    }
    // Sorting follows the requests above because they name rows by their index in the order that
    // was drawn.
    if (r.sort_key)
        sort_list_by_column(app.lists(), app.playback(),
                            app.layout.active_list_tab == "queue" ? ListKind::Queue : ListKind::Library,
                            *r.sort_key);
    if (r.columns_changed) save_layout_settings(app.layout_state(), app.status(), app.platform);
}

}  // namespace qv
