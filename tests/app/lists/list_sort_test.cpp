/*
 * Checks text folding, the comparison of two tracks by column, and the sorting of the library and
 * queue lists built on them. The first tests call the folding and comparison directly on plain
 * values, and the later ones run the whole sort on the lists and playback records of one app
 * object. That object remembers its sort key and direction between calls, so a repeated call flips
 * the order and the sequence of calls inside a test is part of what it expects. Ties matter
 * throughout: equal rows must keep their earlier order in both directions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/lists/list_sort.h"
#include "app/lists/selection.h"
#include "app/support/app_fixture.h"
#include "common/text_case.h"

#include <unicode/uchar.h>

namespace qv::testing {
namespace {

// Sets the path and title only. Tracks built this way have equal artists, so sorting them by
// artist keeps their order unless a test fills the field in.
Track titled(const std::string& path, const std::string& title) {
    Track t;
    t.path = path;
    t.title = title;
    return t;
}

std::vector<std::string> titles(const TrackList& lib) {
    std::vector<std::string> out;
    for (const auto& t : lib) out.push_back(t.title);
    return out;
}

TEST(LowercaseText, FoldsEveryScriptNotOnlyAscii) {
    EXPECT_EQ(lowercase_text("ABC xyz"), "abc xyz");
    EXPECT_EQ(lowercase_text("ÄPFEL Œuvre"), "äpfel œuvre");
    // The same capital maps to two letters here: σ at the start and in the middle, ς at the end of
    // the word. The result depends on the neighbouring letters, so a character-by-character table
    // would get the last one wrong.
    EXPECT_EQ(lowercase_text("ΣΊΣΥΦΟΣ"), "σίσυφος");  // final sigma
    EXPECT_EQ(lowercase_text("İ"), "i̇");               // grows: I with a combining dot
    EXPECT_EQ(lowercase_text("ＡＢＣ 曲"), "ａｂｃ 曲");   // full-width letters
    // The byte FF cannot occur in valid UTF-8. It comes out as U+FFFD, whose encoding is EF BF BD,
    // and the text before it is kept.
    EXPECT_EQ(lowercase_text("a\xff"), "a\xEF\xBF\xBD");
    // Japanese text stands between two runs that do have case, so a shortcut for it must still
    // reach the full-width Ｚ behind it.
    EXPECT_EQ(lowercase_text("ABC 夜明けのメロディ Ｚ"), "abc 夜明けのメロディ ｚ");
}

// Japanese, Chinese and Korean text is lower-cased without the library: no character in those
// blocks changes when lower-cased.
TEST(LowercaseText, KanaIdeographAndHangulBlocksHaveNoCase) {
    // The range stops before U+A000. Full-width letters lie far above it and do change, as the
    // test before this one shows.
    for (char32_t cp = 0x3000; cp < 0xA000; ++cp)
        ASSERT_FALSE(u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CHANGES_WHEN_LOWERCASED)) << std::hex << static_cast<std::uint32_t>(cp);
    // U+D7A3 is the last Hangul syllable, so the bound is one past it.
    for (char32_t cp = 0xAC00; cp < 0xD7A4; ++cp)
        ASSERT_FALSE(u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CHANGES_WHEN_LOWERCASED)) << std::hex << static_cast<std::uint32_t>(cp);
}

// Each key in both directions, unknown values included: the row order of a small library.
TEST(CompareTracks, EachKeyOrdersBothWaysWithUnknownValuesAtTheirEnd) {
    // One text fills title, artist, album and genre, so a single expected order serves all four
    // columns, reversed when descending.
    auto track = [](const char* path, const char* title, std::optional<int> year, std::optional<unsigned> number,
                    std::optional<TimeSpan> dur, std::optional<float> bpm) {
        Track t;
        t.path = path;
        t.title = title;
        t.artist = title;
        t.album = title;
        t.genre = title;
        t.year = year;
        t.track_number = number;
        t.duration = dur;
        t.bpm = bpm;
        return t;
    };
    // NaN compares false with every number. A plain less-than on it would give the sort a
    // contradictory order, which std::stable_sort does not allow.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Rows 0 and 4 tie on year, track number and duration, so 0 must stay ahead of 4 in both
    // directions. Row 2 differs from them in duration only by the second member, 4 against 5. Row
    // 1 has no numbers at all, and its folded title "ærø" sorts after "zulu".
    const std::vector<Track> base = {
        track("/m/b.mp3", "beta", 1999, 2, TimeSpan{100, 5}, 120.0f),
        track("/m/C.flac", "Ærø", std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        track("/m/a.mp3", "", -50, 10, TimeSpan{100, 4}, nan),
        track("/m/..", "Alpha", 2024, 1, TimeSpan{7, 0}, 90.5f),
        track("/m/d.ogg", "zulu", 1999, 2, TimeSpan{100, 5}, inf),
    };
    // Unknown years, track numbers and durations come first when ascending, but unknown BPM comes
    // last. For BPM, 90.5 and 120 give rows 3 and 0, then rows 1, 2 and 4 (none, NaN, infinity)
    // follow in base order. Descending puts those three first, still as 1, 2, 4, and then 0, 3.
    struct Case {
        const char* key;
        bool ascending;
        std::vector<int> order;  // indices into base
    } cases[] = {
        {"title", true, {2, 3, 0, 4, 1}},
        {"title", false, {1, 4, 0, 3, 2}},
        {"artist", true, {2, 3, 0, 4, 1}},
        {"album", true, {2, 3, 0, 4, 1}},
        {"genre", false, {1, 4, 0, 3, 2}},
        {"filename", true, {3, 2, 0, 1, 4}},  // "/m/.." has no file name: empty text first
        {"filename", false, {4, 1, 0, 2, 3}},
        {"year", true, {1, 2, 0, 4, 3}},
        {"year", false, {3, 0, 4, 2, 1}},
        {"track", true, {1, 3, 0, 4, 2}},
        {"track", false, {2, 0, 4, 3, 1}},
        {"duration", true, {1, 3, 2, 0, 4}},
        {"duration", false, {0, 4, 2, 3, 1}},
        // A BPM that is not a finite number sorts as unknown: last ascending, first descending.
        {"bpm", true, {3, 0, 1, 2, 4}},
        {"bpm", false, {1, 2, 4, 0, 3}},
        {"nonsense", true, {0, 1, 2, 3, 4}},
        {"nonsense", false, {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << (c.ascending ? " asc" : " desc"));
        // Starting from base order makes ties readable: an unknown key compares all rows as equal,
        // so the result must be 0 to 4 unchanged.
        std::vector<int> order = {0, 1, 2, 3, 4};
        // The sort has to be stable, because the expected orders fix where tied rows end up.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            // The comparison is three-way and already applies the direction. Reversing the sorted
            // result instead would also reverse the ties.
            return compare_tracks_by_column(base[a], base[b], c.key, c.ascending) < 0;
        });
        EXPECT_EQ(order, c.order);
    }
}

class ListSort : public AppFixture {
protected:
    // Replaces the library with one track per name, in the given order. Each name is both the
    // title and the file name, so "a" becomes "/m/a.mp3".
    void library(std::initializer_list<const char*> names) {
        app_->library.clear();
        for (const char* n : names) app_->library.push_back(titled(std::string("/m/") + n + ".mp3", n));
    }
};

TEST_F(ListSort, HeaderClicksToggleTheDirectionAndEqualTextsKeepTheirOrder) {
    // "A" and "a" fold to the same text, so only their starting order decides which comes first.
    app_->library = {titled("/m/1.mp3", "b"), titled("/m/2.mp3", "A"), titled("/m/3.mp3", "a")};
    app_->library[0].artist = "x";
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Library, "title");
    EXPECT_EQ(titles(app_->library), (std::vector<std::string>{"A", "a", "b"}));
    EXPECT_TRUE(app_->library_sort.ascending);
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Library, "title");
    // Only "b" changes sides. The tied pair stays "A", "a" although the direction is now
    // descending.
    EXPECT_EQ(titles(app_->library), (std::vector<std::string>{"b", "A", "a"}));
    EXPECT_FALSE(app_->library_sort.ascending);
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Library, "title");
    EXPECT_TRUE(app_->library_sort.ascending);
    // Sorting by another column in between makes the next title sort start ascending again.
    // Without this call the title sort would flip to descending.
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Library, "artist");
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Library, "title");
    EXPECT_EQ(app_->library_sort.key, "title");
    EXPECT_TRUE(app_->library_sort.ascending);
    // The path index follows the new order.
    EXPECT_EQ(app_->library.find("/m/1.mp3"), 2u);
    // The two lists keep separate sort records, so sorting the library leaves the queue's key
    // unset.
    EXPECT_FALSE(app_->queue_sort.key);
}

// The sort compares short keys first; ties of those keys must still go by the whole values.
TEST_F(ListSort, LongTextsHugeDurationsAndSignedZeroSortByTheirWholeValues) {
    // All four titles share their first eight letters once folded, so the remainder decides. The
    // bare "abcdefgh" comes first as a prefix of the others, and the two "-alpha" titles are full
    // ties that keep their order.
    app_->library = {titled("/m/1.mp3", "Abcdefgh-zulu"), titled("/m/2.mp3", "abcdefgh-alpha"),
                     titled("/m/3.mp3", "abcdefgh"), titled("/m/4.mp3", "ABCDEFGH-ALPHA")};
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Library, "title");
    EXPECT_EQ(titles(app_->library), (std::vector<std::string>{"abcdefgh", "abcdefgh-alpha", "ABCDEFGH-ALPHA", "Abcdefgh-zulu"}));
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Library, "title");
    EXPECT_EQ(titles(app_->library), (std::vector<std::string>{"Abcdefgh-zulu", "abcdefgh-alpha", "ABCDEFGH-ALPHA", "abcdefgh"}));

    // This needs more than 32 bits. Cut to 32 bits, 2^40 would become 0 and 2^40 + 1 would become
    // 1, and both would wrongly sort before 10.
    const std::uint64_t huge = std::uint64_t{1} << 40;
    app_->library[0].duration = TimeSpan{huge, 5};
    app_->library[1].duration = TimeSpan{huge + 1, 0};
    app_->library[2].duration = TimeSpan{huge, 3};
    app_->library[3].duration = TimeSpan{10, 0};
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Library, "duration");
    std::vector<TimeSpan> spans;
    for (const auto& t : app_->library) spans.push_back(*t.duration);
    EXPECT_EQ(spans, (std::vector<TimeSpan>{{10, 0}, {huge, 3}, {huge, 5}, {huge + 1, 0}}));

    // 0.0 and -0.0 are equal as numbers but differ in their bits, so a key taken from the raw bits
    // would separate them.
    app_->library[0].bpm = 0.0f;
    app_->library[1].bpm = -0.0f;
    app_->library[2].bpm = -1.0f;
    app_->library[3].bpm = 0.0f;
    // The earlier sorts have rearranged the rows, so the titles are recorded here to identify each
    // row afterwards.
    const auto before = titles(app_->library);
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Library,
                        "bpm");  // -1 first; the three zeros keep their order
    const auto after = titles(app_->library);
    EXPECT_EQ(after, (std::vector<std::string>{before[2], before[0], before[1], before[3]}));
}

TEST_F(ListSort, CursorFollowsItsTrackAndTheSelectionStays) {
    library({"d", "c", "b", "a"});
    // The plain click selects "c", then the Ctrl click adds "a" and moves the cursor there. The
    // selection is held by path, so it needs no change when rows move.
    select_library_row(*app_, 1, {});
    select_library_row(*app_, 3, Modifiers{.ctrl = true});
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Library, "title");
    EXPECT_EQ(app_->library_cursor, 0u);  // "a" moved from row 3 to row 0
    EXPECT_EQ(app_->selected_paths.size(), 2u);
    EXPECT_TRUE(app_->selected_paths.contains("/m/a.mp3"));
    EXPECT_TRUE(app_->selected_paths.contains("/m/c.mp3"));

    // No cursor, or one past the end: the first row.
    for (std::optional<std::size_t> cursor : {std::optional<std::size_t>{}, std::optional<std::size_t>{40}}) {
        app_->library_cursor = cursor;
        sort_list_by_column(app_->lists(), app_->playback(), ListKind::Library, "artist");
        EXPECT_EQ(app_->library_cursor, 0u);
    }
    // With no rows there is nothing to point at, so the cursor stays unset instead of becoming 0.
    app_->library.clear();
    app_->library_cursor.reset();
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Library, "title");
    EXPECT_FALSE(app_->library_cursor);
}

TEST_F(ListSort, QueueWhilePlayingSortsOnlyTheEntriesAfterNow) {
    library({"a", "b", "c", "d", "e", "f"});
    auto q = [](std::initializer_list<const char*> names) {
        std::vector<std::string> out;
        for (const char* n : names) out.push_back(std::string("/m/") + n + ".mp3");
        return out;
    };
    // Position 2 is "d". The entries up to and including it stay put, and "c", "b", "a" behind it
    // become "a", "b", "c".
    app_->queue = q({"f", "e", "d", "c", "b", "a"});
    app_->playing = true;
    app_->queue_position = 2;
    app_->queue_selection = 0;
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Queue, "title");
    EXPECT_EQ(app_->queue, q({"f", "e", "d", "a", "b", "c"}));
    EXPECT_EQ(app_->queue_position, 2u);
    // The selection was on entry 0, outside the sorted part, and lands on the first sorted entry,
    // position + 1.
    EXPECT_EQ(app_->queue_selection, 3u);

    app_->queue_position = 5;  // the last entry plays: nothing moves
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Queue, "title");
    EXPECT_EQ(app_->queue, q({"f", "e", "d", "a", "b", "c"}));
    EXPECT_EQ(app_->queue_selection, 5u);

    app_->queue_position = 99;  // a stored position past the end moves nothing either
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Queue, "artist");
    EXPECT_EQ(app_->queue, q({"f", "e", "d", "a", "b", "c"}));
    EXPECT_EQ(app_->queue_position, 99u);
    EXPECT_EQ(app_->queue_selection, 5u);

    app_->queue_position.reset();  // playing without a position: all of it, no selection
    // The artist sort above moved nothing but still replaced the sort key, so title starts
    // ascending here.
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Queue, "title");
    EXPECT_EQ(app_->queue, q({"a", "b", "c", "d", "e", "f"}));
    EXPECT_FALSE(app_->queue_selection);
    EXPECT_FALSE(app_->queue_position);

    app_->playing = false;  // stopped: everything, and START plays the first entry
    app_->queue_position = 4;
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Queue, "title");  // same key: descending
    EXPECT_EQ(app_->queue, q({"f", "e", "d", "c", "b", "a"}));
    EXPECT_EQ(app_->queue_position, 0u);
    EXPECT_EQ(app_->queue_selection, 0u);
}

TEST_F(ListSort, QueueEntriesWithoutATrackGoLastInBothDirections) {
    library({"a", "b"});
    // "/m//a.mp3" finds the library track "/m/a.mp3" in spite of the doubled slash, and the queue
    // keeps its own spelling. The two missing files stay in queue order, gone2 before gone1, and
    // are not sorted by name.
    app_->queue = {"/m/gone2.mp3", "/m/b.mp3", "/m/gone1.mp3", "/m//a.mp3"};
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Queue, "title");
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m//a.mp3", "/m/b.mp3", "/m/gone2.mp3", "/m/gone1.mp3"}));
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Queue, "title");
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m/b.mp3", "/m//a.mp3", "/m/gone2.mp3", "/m/gone1.mp3"}));

    // The result says whether the first path goes before the second. A known track precedes a
    // missing one even when descending.
    EXPECT_TRUE(compare_queue_paths_by_column(app_->library, "/m/a.mp3", "/m/gone1.mp3", "title", false));
    EXPECT_FALSE(compare_queue_paths_by_column(app_->library, "/m/gone1.mp3", "/m/a.mp3", "title", true));
    // gone1 does not go before gone2 despite its smaller name, so a stable sort leaves them as
    // they were.
    EXPECT_FALSE(compare_queue_paths_by_column(app_->library, "/m/gone1.mp3", "/m/gone2.mp3", "title", true));
    EXPECT_TRUE(compare_queue_paths_by_column(app_->library, "/m/a.mp3", "/m/b.mp3", "title", true));
    EXPECT_FALSE(compare_queue_paths_by_column(app_->library, "/m/a.mp3", "/m/b.mp3", "title", false));
}

}  // namespace
}  // namespace qv::testing
