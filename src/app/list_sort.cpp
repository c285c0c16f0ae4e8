/*
 * Orders library tracks and QUEUE entries by one column. Each track is first reduced to a
 * comparable value, and one shared comparison serves the two sorts and the two public compare
 * functions. The sorts are stable, so equal entries keep their previous order. Since sorting
 * changes indices, the library cursor is found again by path, and the QUEUE's position and
 * selection are set anew or, for the playing entry, left alone.
 */
#include "app/list_sort.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "app/app_state.h"
#include "app/list_columns.h"
#include "common/text_case.h"

namespace qv {
namespace {

// What one track is compared by in one column, computed once per track and sort.
struct SortValue {
    // Filled for the text columns only; a column uses just one of these fields, and the others
    // stay empty.
    std::string text;
    std::optional<std::int64_t> number;  // year, track number
    std::optional<TimeSpan> span;        // duration
    std::optional<double> bpm;
};

// An unknown column gives an empty value. An absent year, track number, duration or tempo stays
// empty as well, and the comparison decides where it goes.
SortValue sort_value(const Track& t, std::optional<ColumnKey> column) {
    SortValue v;
    if (!column) return v;
    switch (*column) {
        case ColumnKey::Title: v.text = lowercase_text(t.title); break;
        case ColumnKey::Artist: v.text = lowercase_text(t.artist); break;
        case ColumnKey::Album: v.text = lowercase_text(t.album); break;
        case ColumnKey::Genre: v.text = lowercase_text(t.genre); break;
        case ColumnKey::FileName: v.text = lowercase_text(path_file_name_text(t.path)); break;
        case ColumnKey::Year:
            if (t.year) v.number = *t.year;
            break;
        case ColumnKey::TrackNumber:
            if (t.track_number) v.number = *t.track_number;
            break;
        case ColumnKey::Duration: v.span = t.duration; break;
        case ColumnKey::Bpm:
            // A value that is not a finite number cannot be ordered: it counts as unknown, so the
            // comparison stays a strict weak order.
            if (t.bpm && std::isfinite(*t.bpm)) v.bpm = *t.bpm;
            break;
    }
    return v;
}

template <class T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// Ascending orders: unknown before every known value, or after it.
template <class T>
int unknown_first(const std::optional<T>& a, const std::optional<T>& b) {
    if (a && b) return three_way(*a, *b);
    // One known and one unknown value: a unknown and b known gives 0 - 1 = -1, so a goes first.
    // Two unknown values give 0 and count as equal.
    return int(a.has_value()) - int(b.has_value());
}
template <class T>
int unknown_last(const std::optional<T>& a, const std::optional<T>& b) {
    if (a && b) return three_way(*a, *b);
    return int(b.has_value()) - int(a.has_value());
}

// Must be given values built for the same column, since it reads only that column's field. Without
// a column everything is equal, and a stable sort then changes nothing.
int ascending_order(const SortValue& a, const SortValue& b, std::optional<ColumnKey> column) {
    if (!column) return 0;
    switch (*column) {
        case ColumnKey::Title:
        case ColumnKey::Artist:
        case ColumnKey::Album:
        case ColumnKey::Genre:
        case ColumnKey::FileName: return a.text.compare(b.text);  // UTF-8 byte order is code-point order
        case ColumnKey::Year:
        case ColumnKey::TrackNumber: return unknown_first(a.number, b.number);
        case ColumnKey::Duration: return unknown_first(a.span, b.span);
        // A track without a tempo comes after the known ones here, unlike year, track number and
        // duration, where the unknown lead.
        case ColumnKey::Bpm: return unknown_last(a.bpm, b.bpm);
    }
    return 0;
}

// Negative when `a` goes first; descending is the exact reverse of ascending.
int ordered(const SortValue& a, const SortValue& b, std::optional<ColumnKey> column, bool ascending) {
    // Swapping the arguments keeps ties as ties, so equal entries hold their order in both
    // directions. It also moves the unknown: descending puts missing years last and missing tempos
    // first.
    return ascending ? ascending_order(a, b, column) : ascending_order(b, a, column);
}

}  // namespace

std::weak_ordering compare_tracks_by_column(const Track& a, const Track& b, std::string_view key, bool ascending) {
    const auto column = column_key_from_text(key);
    const int c = ordered(sort_value(a, column), sort_value(b, column), column, ascending);
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

bool compare_queue_paths_by_column(const TrackList& library, std::string_view a, std::string_view b,
                                   std::string_view key, bool ascending) {
    // A path without a track never goes before another, whatever the direction. Testing a first
    // makes two such paths equal, as a strict weak order requires.
    const auto ta = library.find(a);
    if (!ta) return false;
    const auto tb = library.find(b);
    if (!tb) return true;
    return compare_tracks_by_column(library[*ta], library[*tb], key, ascending) < 0;
}

void sort_list_by_column(AppState& app, ListKind list, std::string_view key) {
    SortState& state = list == ListKind::Library ? app.library_sort : app.queue_sort;
    // Must be read before the state is overwritten below. Sorting by one key three times gives
    // ascending, descending, ascending; a different key starts ascending again.
    const bool ascending = state.key && *state.key == key ? !state.ascending : true;
    state.key = std::string(key);
    state.ascending = ascending;
    const auto column = column_key_from_text(key);

    if (list == ListKind::Library) {
        // The path is copied because the row number means another track after the reorder.
        std::optional<std::string> cursor_path;
        if (app.library_cursor && *app.library_cursor < app.library.size())
            cursor_path = app.library[*app.library_cursor].path;
        const std::size_t n = app.library.size();
        std::vector<SortValue> values;
        values.reserve(n);
        for (const Track& t : app.library) values.push_back(sort_value(t, column));
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Sorts row numbers, not tracks, so each comparison reads values prepared once. Titles c,
        // a, b in rows 0 to 2 give the order 1, 2, 0.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
            return ordered(values[i], values[j], column, ascending) < 0;
        });
        app.library.reorder(order);
        // A cursor that was missing or past the end goes to the first row, or to none in an empty
        // library.
        if (cursor_path)
            app.library_cursor = app.library.find(*cursor_path);
        else
            app.library_cursor = app.library.empty() ? std::nullopt : std::optional<std::size_t>(0);
        return;
    }

    auto& queue = app.queue;
    // While playing, the NOW entry and those before it stay where they are.
    std::size_t from = 0;
    // With NOW at 2 in a QUEUE of six, sorting starts at 3. A position past the end leaves nothing
    // to sort.
    if (app.playing && app.queue_position)
        from = *app.queue_position < queue.size() ? *app.queue_position + 1 : queue.size();
    if (from < queue.size()) {
        // Each entry's track is looked up once; entries without one go last in both directions.
        struct Entry {
            std::string path;
            std::optional<SortValue> value;
        };
        std::vector<Entry> entries;
        entries.reserve(queue.size() - from);
        for (std::size_t i = from; i < queue.size(); ++i) {
            // The path is moved out, so the QUEUE slot holds no usable text until the sorted paths
            // are written back into the same slots below.
            Entry e{std::move(queue[i]), std::nullopt};
            if (auto idx = app.library.find(e.path)) e.value = sort_value(app.library[*idx], column);
            entries.push_back(std::move(e));
        }
        std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            // Two entries without a track both give false and so count as equal; they keep their
            // order at the end.
            if (!a.value) return false;
            if (!b.value) return true;
            return ordered(*a.value, *b.value, column, ascending) < 0;
        });
        for (std::size_t i = 0; i < entries.size(); ++i) queue[from + i] = std::move(entries[i].path);
    }
    // During playback the selection goes to the entry after NOW, held to the last one: with NOW at
    // 3 in a QUEUE of four it becomes 3. While stopped, position and selection both return to the
    // top, and an empty QUEUE leaves them as they were.
    if (app.playing) {
        if (app.queue_position && !queue.empty())
            app.queue_selection = std::min(*app.queue_position + 1, queue.size() - 1);
        else
            app.queue_selection = std::nullopt;
    } else if (!queue.empty()) {
        app.queue_position = 0;
        app.queue_selection = 0;
    }
}

}  // namespace qv
