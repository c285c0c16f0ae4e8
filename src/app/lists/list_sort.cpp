#include "app/lists/list_sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <vector>

#include "app/lists/list_columns.h"
#include "common/text_case.h"

namespace qv {
namespace {

// What one track is compared by in one column, computed once per track and sort.
struct SortValue {
    std::string text;
    std::optional<std::int64_t> number;  // year, track number
    std::optional<TimeSpan> span;        // duration
    std::optional<double> bpm;
};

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
    return int(a.has_value()) - int(b.has_value());
}
template <class T>
int unknown_last(const std::optional<T>& a, const std::optional<T>& b) {
    if (a && b) return three_way(*a, *b);
    return int(b.has_value()) - int(a.has_value());
}

int ascending_order(const SortValue& a, const SortValue& b, std::optional<ColumnKey> column) {
    if (!column) return 0;
    switch (*column) {
        case ColumnKey::Title:
        case ColumnKey::Artist:
        case ColumnKey::Album:
        case ColumnKey::Genre:
        case ColumnKey::FileName:
            return a.text.compare(b.text);  // UTF-8 byte order is code-point order
        case ColumnKey::Year:
        case ColumnKey::TrackNumber: return unknown_first(a.number, b.number);
        case ColumnKey::Duration: return unknown_first(a.span, b.span);
        case ColumnKey::Bpm: return unknown_last(a.bpm, b.bpm);
    }
    return 0;
}

// Negative when `a` goes first; descending is the exact reverse of ascending.
int ordered(const SortValue& a, const SortValue& b, std::optional<ColumnKey> column, bool ascending) {
    return ascending ? ascending_order(a, b, column) : ascending_order(b, a, column);
}

// A number per value whose ascending order never contradicts the ascending order of the values:
// a sort compares these small keys in one array and looks at the values only where two keys
// are equal and not `exact`.
struct CoarseKey {
    std::uint64_t key = 0;
    bool exact = true;
};

// The first eight bytes, big-endian, a short text padded with zeros.
std::uint64_t leading_bytes_key(std::string_view text) {
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < 8; ++i) k = k << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    return k;
}

CoarseKey coarse_key(const SortValue& v, std::optional<ColumnKey> column) {
    if (!column) return {};
    switch (*column) {
        case ColumnKey::Title:
        case ColumnKey::Artist:
        case ColumnKey::Album:
        case ColumnKey::Genre:
        case ColumnKey::FileName: return {leading_bytes_key(v.text), false};
        case ColumnKey::Year:
        case ColumnKey::TrackNumber:  // unknown first; known values fit in 33 bits
            return {v.number ? static_cast<std::uint64_t>(*v.number + (std::int64_t{1} << 32)) + 1 : 0, true};
        case ColumnKey::Duration: {
            if (!v.span) return {0, true};
            constexpr std::uint64_t kTop = std::uint64_t{1} << 33;  // about 272 years
            if (v.span->secs >= kTop) return {(kTop << 30) + 1, false};
            return {(v.span->secs << 30 | v.span->nanos) + 1, true};
        }
        case ColumnKey::Bpm: {
            if (!v.bpm) return {UINT64_MAX, true};  // unknown last
            const double d = *v.bpm == 0.0 ? 0.0 : *v.bpm;  // -0 and 0 are one value
            const auto bits = std::bit_cast<std::uint64_t>(d);
            return {bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63), true};
        }
    }
    return {};
}

bool is_text_column(std::optional<ColumnKey> column) {
    return column && (*column == ColumnKey::Title || *column == ColumnKey::Artist || *column == ColumnKey::Album ||
                      *column == ColumnKey::Genre || *column == ColumnKey::FileName);
}

// The text a text column compares, before lower-casing.
std::string_view column_text(const Track& t, ColumnKey column, std::string& scratch) {
    switch (column) {
        case ColumnKey::Title: return t.title;
        case ColumnKey::Artist: return t.artist;
        case ColumnKey::Album: return t.album;
        case ColumnKey::Genre: return t.genre;
        default: scratch = path_file_name_text(t.path); return scratch;
    }
}

// Where the text a text column is made from lies in memory.
const char* column_source(const Track& t, ColumnKey column) {
    switch (column) {
        case ColumnKey::Title: return t.title.data();
        case ColumnKey::Artist: return t.artist.data();
        case ColumnKey::Album: return t.album.data();
        case ColumnKey::Genre: return t.genre.data();
        default: return t.path.data();
    }
}

// Stable sort of `order` (positions into `tracks`) by the column. Each track's sort value is
// computed once.
void sort_positions(std::vector<std::size_t>& order, const std::vector<const Track*>& tracks,
                    std::optional<ColumnKey> column, bool ascending) {
    struct Entry {
        std::uint64_t key;
        std::uint32_t offset;  // the lower-cased text in `arena`
        std::uint32_t length;
        std::size_t index;
    };
    std::vector<Entry> entries;
    entries.reserve(order.size());
    if (is_text_column(column)) {
        // Lower-cased texts in one block of memory, close together rather than in scattered
        // strings: equal first bytes are common in a library (one artist, one album).
        std::string arena, scratch;
        // The texts lie scattered in memory: each track, then its text, is asked for ahead.
        constexpr std::size_t kAhead = 8;
        for (std::size_t n = 0; n < order.size(); ++n) {
            if (n + 2 * kAhead < order.size()) __builtin_prefetch(tracks[order[n + 2 * kAhead]]);
            if (n + kAhead < order.size())
                __builtin_prefetch(column_source(*tracks[order[n + kAhead]], *column));
            const std::size_t i = order[n];
            const std::size_t at = arena.size();
            append_lowercase(arena, column_text(*tracks[i], *column, scratch));
            if (arena.size() > UINT32_MAX) break;  // beyond any library: sorted below the slow way
            entries.push_back({0, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(arena.size() - at), i});
        }
        // The keys start after the bytes every text shares ("アーティスト " in front of every
        // artist), where the texts begin to differ.
        std::size_t shared = entries.empty() ? 0 : entries[0].length;
        for (const Entry& e : entries) {
            shared = std::min<std::size_t>(shared, e.length);
            const char* a = arena.data() + entries[0].offset;
            const char* b = arena.data() + e.offset;
            std::size_t k = 0;
            while (k < shared && a[k] == b[k]) ++k;
            shared = k;
        }
        for (Entry& e : entries)
            e.key = leading_bytes_key(std::string_view(arena).substr(e.offset + shared, e.length - shared));
        if (entries.size() == order.size()) {
            const std::string_view all = arena;
            std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
                if (a.key != b.key) return ascending ? a.key < b.key : b.key < a.key;
                const std::string_view ta = all.substr(a.offset, a.length), tb = all.substr(b.offset, b.length);
                return ascending ? ta < tb : tb < ta;
            });
            for (std::size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].index;
            return;
        }
        entries.clear();
    }
    // Numbers: the keys decide alone, except for durations beyond any real track, whose values
    // are looked at again where two keys meet.
    bool exact = true;
    for (std::size_t i : order) {
        const CoarseKey k = coarse_key(sort_value(*tracks[i], column), column);
        exact = exact && k.exact;
        entries.push_back({k.key, 0, 0, i});
    }
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.key != b.key) return ascending ? a.key < b.key : b.key < a.key;
        return !exact &&
               ordered(sort_value(*tracks[a.index], column), sort_value(*tracks[b.index], column), column, ascending) < 0;
    });
    for (std::size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].index;
}

}  // namespace

std::weak_ordering compare_tracks_by_column(const Track& a, const Track& b, std::string_view key, bool ascending) {
    const auto column = column_key_from_text(key);
    const int c = ordered(sort_value(a, column), sort_value(b, column), column, ascending);
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

bool compare_queue_paths_by_column(const TrackList& library, std::string_view a, std::string_view b,
                                   std::string_view key, bool ascending) {
    const auto ta = library.find(a);
    if (!ta) return false;
    const auto tb = library.find(b);
    if (!tb) return true;
    return compare_tracks_by_column(library[*ta], library[*tb], key, ascending) < 0;
}

void sort_list_by_column(ListState& lists, PlaybackState& playback, ListKind list, std::string_view key) {
    SortState& state = list == ListKind::Library ? lists.library_sort : lists.queue_sort;
    const bool ascending = state.key && *state.key == key ? !state.ascending : true;
    state.key = std::string(key);
    state.ascending = ascending;
    const auto column = column_key_from_text(key);

    if (list == ListKind::Library) {
        std::optional<std::string> cursor_path;
        if (lists.library_cursor && *lists.library_cursor < lists.library.size())
            cursor_path = lists.library[*lists.library_cursor].path;
        const std::size_t n = lists.library.size();
        std::vector<const Track*> tracks;
        tracks.reserve(n);
        for (const Track& t : lists.library) tracks.push_back(&t);
        std::vector<std::size_t> order(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        sort_positions(order, tracks, column, ascending);
        lists.library.reorder(order);
        if (cursor_path)
            lists.library_cursor = lists.library.find(*cursor_path);
        else
            lists.library_cursor = lists.library.empty() ? std::nullopt : std::optional<std::size_t>(0);
        return;
    }

    auto& queue = lists.queue;
    // While playing, the NOW entry and those before it stay where they are.
    std::size_t from = 0;
    if (playback.playing && playback.queue_position)
        from = *playback.queue_position < queue.size() ? *playback.queue_position + 1 : queue.size();
    if (from < queue.size()) {
        // Each entry's track is looked up once. Entries without one go last in both directions,
        // in their own order; the others are sorted by their tracks.
        const std::size_t count = queue.size() - from;
        std::vector<const Track*> tracks(count, nullptr);
        std::vector<std::size_t> with_track, without_track;
        for (std::size_t i = 0; i < count; ++i) {
            if (auto idx = lists.library.find(queue[from + i])) {
                tracks[i] = &lists.library[*idx];
                with_track.push_back(i);
            } else {
                without_track.push_back(i);
            }
        }
        sort_positions(with_track, tracks, column, ascending);
        with_track.insert(with_track.end(), without_track.begin(), without_track.end());
        std::vector<std::string> range;
        range.reserve(count);
        for (std::size_t i : with_track) range.push_back(std::move(queue[from + i]));
        std::move(range.begin(), range.end(), queue.begin() + static_cast<std::ptrdiff_t>(from));
    }
    if (playback.playing) {
        if (playback.queue_position && !queue.empty())
            lists.queue_selection = std::min(*playback.queue_position + 1, queue.size() - 1);
        else
            lists.queue_selection = std::nullopt;
    } else if (!queue.empty()) {
        playback.queue_position = 0;
        lists.queue_selection = 0;
    }
}

}  // namespace qv
