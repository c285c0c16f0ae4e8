/*
 * Carries out the list panel's edits on the library and the QUEUE, which share the app state's
 * selection and play position. The can_ functions hold the conditions, and the toolbar's QUEUE
 * edits test them again before they act. During playback the QUEUE edits work only behind the
 * playing entry, so its index stays valid; while stopped, the play position follows the selection.
 * The totals read track indices from a cache that is rebuilt when the library or the QUEUE
 * differs.
 */
#include "app/list_edit.h"

#include <algorithm>
#include <cstdio>

#include "app/analysis_actions.h"
#include "app/app_state.h"
#include "app/import_jobs.h"
#include "common/text_decoding.h"
#include "library/queue_export.h"

namespace qv {
namespace {

// A selection left pointing past the end counts as no selection, so callers may use it as an index
// once this holds.
bool selection_inside(const AppState& app) { return app.queue_selection && *app.queue_selection < app.queue.size(); }

// While playing, nothing up to and including the NOW entry may change.
bool after_now(const AppState& app, std::size_t index) {
    // With NOW at 2, index 3 passes and 2 does not. Playing without a position lets nothing pass.
    return !app.playing || (app.queue_position && index > *app.queue_position);
}

// One request is served per call: clearing everything wins over clearing the QUEUE, and that over
// removing one track. At least one of the three must be set, since the last branch reads
// remove_from_library without testing it.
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
    // Rows and QUEUE indices may have shifted or gone in any of the branches, so whatever points
    // into the lists is dropped before saving.
    app.selected_paths.clear();
    app.library_cursor.reset();
    app.selection_anchor.reset();
    app.queue_position.reset();
    app.queue_selection.reset();
    app.cue.reset();
    app.prepared_next.reset();
    save_music_library(app, false);
    app.status_message = "一覧を更新しました。音楽ファイル自体は削除していません。";
}

}  // namespace

bool import_pending(const AppState& app) { return !app.import_jobs.empty(); }

bool can_analyse_beats(const AppState& app) {
    return !app.beat_batch_running && !app.batch_analysis_reserved && !app.library.empty();
}

void start_import(AppState& app, std::vector<std::string> paths) { start_import_job(app, std::move(paths)); }

void start_beat_analysis(AppState& app) {
    if (can_analyse_beats(app)) schedule_batch_analysis(app);
}

bool can_remove_queue_selection(const AppState& app) {
    return selection_inside(app) && after_now(app, *app.queue_selection);
}

bool can_move_queue_selection_up(const AppState& app) {
    if (!selection_inside(app) || *app.queue_selection == 0) return false;
    // While playing, nothing moves above the entry after NOW.
    return !app.playing || (app.queue_position && *app.queue_selection > *app.queue_position + 1);
}

bool can_move_queue_selection_down(const AppState& app) {
    return selection_inside(app) && *app.queue_selection + 1 < app.queue.size() &&
           after_now(app, *app.queue_selection);
}

bool can_export_queue(const AppState& app) { return !app.queue.empty() && !import_pending(app); }

bool can_edit_library(const AppState& app) { return !app.playing && !import_pending(app); }

// The entry directly after NOW passes as well; moving it leaves the order unchanged.
bool can_play_next(const AppState& app, std::size_t i) {
    return app.playing && app.queue_position && i < app.queue.size() && i > *app.queue_position;
}

void remove_queue_selection(AppState& app) {
    if (!can_remove_queue_selection(app)) return;
    app.queue.erase(app.queue.begin() + static_cast<std::ptrdiff_t>(*app.queue_selection));
    if (app.queue.empty()) {
        app.queue_position.reset();
        app.queue_selection.reset();
    } else {
        const std::size_t last = app.queue.size() - 1;
        // The same index now names the entry that followed the removed one. Removing index 2 of
        // three entries leaves last at 1, so the selection steps back to 1.
        app.queue_selection = std::min(*app.queue_selection, last);
        // During playback only entries after NOW can be removed, so the position needs no
        // correction. While stopped it is held inside the list, or starts at 0 if there was none.
        if (!app.playing) app.queue_position = app.queue_position ? std::min(*app.queue_position, last) : 0;
    }
    app.status_message = "QUEUEから外しました。元の音楽ファイルと曲一覧は変更していません。";
}

void move_queue_selection_up(AppState& app) {
    if (!can_move_queue_selection_up(app)) return;
    const std::size_t s = *app.queue_selection;
    std::swap(app.queue[s - 1], app.queue[s]);
    app.queue_selection = s - 1;
    if (!app.playing) app.queue_position = s - 1;
}

void move_queue_selection_down(AppState& app) {
    if (!can_move_queue_selection_down(app)) return;
    const std::size_t s = *app.queue_selection;
    std::swap(app.queue[s], app.queue[s + 1]);
    app.queue_selection = s + 1;
    if (!app.playing) app.queue_position = s + 1;
}

void export_queue(AppState& app, const std::string& path) {
    auto text = queue_export_text(app.queue);
    std::expected<void, std::string> written;
    // A failure to build the text and a failure to write it end in the same error value, so one
    // message below covers both.
    if (text)
        written = write_queue_export(path, *text);
    else
        written = std::unexpected(text.error());
    if (!written) {
        app.status_message = "書き出しに失敗しました：" + written.error();
        return;
    }
    app.status_message =
        "QUEUE " + std::to_string(app.queue.size()) + "曲を書き出しました：" + to_valid_utf8(path);
}

// Element i belongs to QUEUE entry i. The returned reference is to the cache itself, so a later
// call that rebuilds it replaces the contents under the caller.
const std::vector<std::optional<std::size_t>>& queue_track_indices(AppState& app) {
    auto& cache = app.queue_tracks;
    // The library is compared by its revision number, the QUEUE by its full contents.
    if (cache.valid && cache.library_revision == app.library.revision() && cache.queue == app.queue)
        return cache.tracks;
    cache.queue = app.queue;
    cache.tracks.clear();
    cache.tracks.reserve(app.queue.size());
    for (const std::string& entry : app.queue) cache.tracks.push_back(app.library.find(entry));
    cache.library_revision = app.library.revision();
    cache.valid = true;
    return cache.tracks;
}

// The whole QUEUE goes into total, and the part from NOW on into remaining. With lengths of 200,
// 180 and 240 s, NOW at 1 and 30 s played, total is 620 s, remaining is 150 + 240 = 390 s and
// remaining_count is 2. While stopped nothing is skipped.
QueueTotals compute_queue_totals(AppState& app) {
    const auto& tracks = queue_track_indices(app);
    QueueTotals t;
    t.count = app.queue.size();
    t.playing = app.playing;
    const std::size_t skip = app.playing && app.queue_position ? *app.queue_position : 0;
    // The comparison keeps the unsigned subtraction from wrapping when the position lies past the
    // end.
    t.remaining_count = t.count > skip ? t.count - skip : 0;
    for (std::size_t i = 0; i < app.queue.size(); ++i) {
        const auto& idx = tracks[i];
        const std::optional<TimeSpan> d = idx ? app.library[*idx].duration : std::nullopt;
        if (d)
            t.total = t.total.saturating_add(*d);
        else
            ++t.unanalysed;
        if (i < skip) continue;
        if (!d) {
            ++t.remaining_unanalysed;
            continue;
        }
        const bool now_playing = app.playing && app.queue_position && i == *app.queue_position;
        t.remaining = t.remaining.saturating_add(now_playing ? d->saturating_sub(app.position) : *d);
    }
    return t;
}

// 90061 seconds give 25:01:01.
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
    if (r.library_click) select_library_row(app, *r.library_click, modifiers);
    if (r.add_to_queue && *r.add_to_queue < app.library.size()) {
        const std::size_t row = *r.add_to_queue;
        // Adding a row outside the selection first selects that row alone, without the held keys;
        // adding a row inside it keeps the whole selection.
        if (!app.selected_paths.contains(app.library[row].path)) select_library_row(app, row, Modifiers{});
        app.library_cursor = row;
        add_selection_to_queue(app);
    }
    if (r.queue_click && *r.queue_click < app.queue.size()) {
        app.queue_selection = *r.queue_click;
        // While stopped, a click also chooses where playback stands, from the start of that entry.
        // During playback it only moves the selection.
        if (!app.playing) {
            app.queue_position = *r.queue_click;
            app.position = TimeSpan{};
        }
    }
    if (r.play_next && can_play_next(app, *r.play_next)) {
        const std::size_t i = *r.play_next;
        // The entry taken out lies after NOW, so erasing it shifts neither NOW nor this target.
        // With NOW at 1 and i at 4, the entry lands at 2, and the former 2 and 3 become 3 and 4.
        const std::size_t to = *app.queue_position + 1;
        std::string path = std::move(app.queue[i]);
        app.queue.erase(app.queue.begin() + static_cast<std::ptrdiff_t>(i));
        app.queue.insert(app.queue.begin() + static_cast<std::ptrdiff_t>(to), path);
        app.queue_selection = to;
        const auto idx = app.library.find(path);
        app.status_message = "次曲を変更：" + (idx ? app.library[*idx].title : to_valid_utf8(path));
    }
    if (r.sort_key)
        sort_list_by_column(app, app.layout.active_list_tab == "queue" ? ListKind::Queue : ListKind::Library,
                            *r.sort_key);
    if (r.columns_changed) save_layout_settings(app);
}

}  // namespace qv
