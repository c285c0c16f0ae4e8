/*
 * Drives the editing of the library and the QUEUE without drawing anything: totals, lookups,
 * button conditions, playlist export and the requests a frame collects. The tests set the fields
 * of app_ directly and then call the free functions on the parts that app_ hands out. The request
 * tests fill a ListRequests and pass it to apply_list_requests(), which works through it in a
 * fixed order, so one frame's clicks have one defined result. Several steps build on the lists
 * left by the step before, so their order within a test matters.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>


#include "app/lists/list_edit.h"
#include "app/lists/queue_edit.h"
#include "app/lists/list_sort.h"
#include "app/lists/selection.h"
#include "app/support/app_fixture.h"
#include "library/queue_export.h"
#include "support/temp_dir.h"

namespace qv::testing {
namespace {

// 3725 seconds are 1 hour, 2 minutes and 5 seconds; the 999999999 nanoseconds are cut, not rounded
// up to 06. From 100 hours on the hour field simply grows wider.
TEST(QueueTotalsText, HoursAreNotWrapped) {
    EXPECT_EQ(hours_minutes_seconds_text(TimeSpan{3725, 999'999'999}), "01:02:05");
    EXPECT_EQ(hours_minutes_seconds_text(TimeSpan{100 * 3600, 0}), "100:00:00");
    EXPECT_EQ(hours_minutes_seconds_text(TimeSpan{}), "00:00:00");
}

class ListEdit : public AppFixture {
protected:
    // The paths are not in the library, so a test that uses this queue depends on positions alone.
    void queue_of(std::size_t n) {
        app_->queue.clear();
        for (std::size_t i = 0; i < n; ++i) app_->queue.push_back("/m/q" + std::to_string(i) + ".mp3");
    }
};

TEST_F(ListEdit, TotalsSumExactlyAndCountWhatIsLeftWhilePlaying) {
    Track a = make_track("/m/a.mp3");
    a.duration = TimeSpan{200, 600'000'000};
    Track b = make_track("/m/b.mp3");
    b.duration = TimeSpan{100, 600'000'000};
    Track c = make_track("/m/c.mp3");  // no duration yet
    app_->library = {a, b, c};
    app_->queue = {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3", "/m/gone.mp3"};
    QueueTotals t = compute_queue_totals(app_->lists(), app_->playback());
    EXPECT_EQ(t.count, 4u);
    // 200.6 s and 100.6 s make 301.2 s: the nanoseconds add up to 1.2 billion, and one whole
    // second is carried. The two entries that count as unanalysed are the track without a duration
    // and the path that has no track.
    EXPECT_EQ(t.total, (TimeSpan{301, 200'000'000}));
    EXPECT_EQ(t.unanalysed, 2u);
    EXPECT_FALSE(t.playing);
    EXPECT_EQ(t.remaining_count, 4u);

    app_->playing = true;
    app_->queue_position = 0;
    // What is left is 301.2 s less the 30.6 s already played, 270.6 s, shown as 00:04:30. The
    // playing entry still counts among the four remaining.
    app_->position = TimeSpan{30, 600'000'000};
    t = compute_queue_totals(app_->lists(), app_->playback());
    EXPECT_EQ(t.remaining_count, 4u);
    EXPECT_EQ(hours_minutes_seconds_text(t.remaining), "00:04:30");
    EXPECT_EQ(t.remaining_unanalysed, 2u);

    app_->queue_position = 1;
    // Entries 1 to 3 remain. The one known duration, 100.6 s, is less than the position, and a
    // plain subtraction would go below zero.
    app_->position = TimeSpan{500, 0};  // past the end of its track: floored at zero
    t = compute_queue_totals(app_->lists(), app_->playback());
    EXPECT_EQ(t.remaining_count, 3u);
    EXPECT_EQ(t.remaining, TimeSpan{});

    app_->queue_position = 9;  // past the end: nothing is left
    t = compute_queue_totals(app_->lists(), app_->playback());
    EXPECT_EQ(t.remaining_count, 0u);
    EXPECT_EQ(t.remaining_unanalysed, 0u);
}

TEST_F(ListEdit, QueueTrackLookupsFollowEveryChangeOfEitherList) {
    for (const char* p : {"/m/a.mp3", "/m/b.mp3"}) app_->library.push_back(make_track(p));
    app_->queue = {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"};
    using Idx = std::vector<std::optional<std::size_t>>;
    EXPECT_EQ(queue_track_indices(*app_), (Idx{0, 1, std::nullopt}));
    // A check of the list's length or address alone would miss this change and hand out the old
    // index.
    app_->queue[2] = "/m/a.mp3";  // same length, same place
    EXPECT_EQ(queue_track_indices(*app_), (Idx{0, 1, 0}));
    app_->library.push_back(make_track("/m/c.mp3"));
    app_->queue[2] = "/m/c.mp3";
    EXPECT_EQ(queue_track_indices(*app_), (Idx{0, 1, 2}));
    // Sorting twice by the same column turns the direction round. The QUEUE is untouched, so the
    // indices must follow a change of order in the library alone.
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Library, "title");
    sort_list_by_column(app_->lists(), app_->playback(), ListKind::Library, "title");  // descending: c, b, a
    EXPECT_EQ(queue_track_indices(*app_), (Idx{2, 1, 0}));
    // Out of c, b, a the middle track goes, which leaves c at 0 and a at 1. The QUEUE entry for b
    // stays but has no index any more.
    app_->library.remove_if([](const Track& t) { return t.path == "/m/b.mp3"; });
    EXPECT_EQ(queue_track_indices(*app_), (Idx{1, std::nullopt, 0}));
}

// The QUEUE buttons' conditions: five entries, S the selection, P the position.
TEST_F(ListEdit, QueueButtonsAreEnabledOnlyAfterNowWhilePlaying) {
    // While playing, an entry must lie after P to be removed or moved, and it may not move up into
    // the place of P: with P 1, entry 2 can go down but not up, entry 3 both ways. Playing without
    // a position disables everything. When stopped, P has no say, and just the ends of the list
    // limit the moves. A selection of 5 is one past the last entry and counts as none.
    queue_of(5);
    struct Case {
        bool playing;
        std::optional<std::size_t> p, s;
        bool remove, up, down;
    } cases[] = {
        {true, 1, 1, false, false, false}, {true, 1, 2, true, false, true},  {true, 1, 3, true, true, true},
        {true, 1, 4, true, true, false},   {true, {}, 3, false, false, false}, {false, {}, 0, true, false, true},
        {false, 3, 4, true, true, false},  {false, 0, {}, false, false, false}, {false, 0, 5, false, false, false},
    };
    for (const auto& c : cases) {
        // In this trace 99 stands for no selection.
        SCOPED_TRACE(::testing::Message() << "playing " << c.playing << " S " << c.s.value_or(99));
        app_->playing = c.playing;
        app_->queue_position = c.p;
        app_->queue_selection = c.s;
        EXPECT_EQ(can_remove_queue_selection(app_->lists(), app_->playback()), c.remove);
        EXPECT_EQ(can_move_queue_selection_up(app_->lists(), app_->playback()), c.up);
        EXPECT_EQ(can_move_queue_selection_down(app_->lists(), app_->playback()), c.down);
    }
    // The BPM / beat batch: not while one runs or waits, not for an empty library.
    app_->library.push_back(make_track("/m/a.mp3"));
    EXPECT_TRUE(can_analyse_beats(app_->analysis(), app_->lists()));
    app_->beat_batch_running = true;
    EXPECT_FALSE(can_analyse_beats(app_->analysis(), app_->lists()));
    app_->beat_batch_running = false;
    app_->batch_analysis_reserved = true;
    EXPECT_FALSE(can_analyse_beats(app_->analysis(), app_->lists()));
    app_->batch_analysis_reserved = false;
    app_->library.clear();
    EXPECT_FALSE(can_analyse_beats(app_->analysis(), app_->lists()));

    // The library was emptied just above and may still be edited: that condition looks at playback
    // and imports, not at the content. The export needs a QUEUE that is not empty.
    app_->playing = false;
    EXPECT_TRUE(can_export_queue(app_->lists(), app_->imports()));
    EXPECT_TRUE(can_edit_library(app_->playback(), app_->imports()));
    app_->playing = true;
    EXPECT_FALSE(can_edit_library(app_->playback(), app_->imports()));
    app_->queue.clear();
    EXPECT_FALSE(can_export_queue(app_->lists(), app_->imports()));
}

TEST_F(ListEdit, ExportWritesExactBytesAndFailuresLeaveTheOldFile) {
    app_->queue = {"/m/曲 1.mp3", "/m/b.flac"};
    const auto target = dir_ / "queue.m3u8";
    export_queue(app_->lists(), app_->status(), target.string());
    // Lines end in CR LF, the last one too, and the names are written as UTF-8 bytes without a
    // byte order mark.
    EXPECT_EQ(read_all(target), "#EXTM3U\r\n/m/曲 1.mp3\r\n/m/b.flac\r\n");
    EXPECT_EQ(app_->status_message, "QUEUE 2曲を書き出しました：" + target.string());
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp"));

    // Relative entries are made absolute against the current folder.
    auto text = queue_export_text(std::vector<std::string>{"rel/a.mp3"});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "#EXTM3U\r\n" + (std::filesystem::current_path() / "rel/a.mp3").string() + "\r\n");

    // The format has one path per line, so a CR or LF inside a name would split the entry in two.
    // The first case puts a good path before the bad one: one bad entry fails the whole export,
    // and the good one is not written either.
    struct Failure {
        std::vector<std::string> queue;
        std::string message;
    } failures[] = {
        {{"/m/ok.mp3", "/m/a\rb.mp3"}, "書き出しに失敗しました：改行を含むファイル名は保存できません"},
        {{"/m/a\nb.mp3"}, "書き出しに失敗しました：改行を含むファイル名は保存できません"},
        {{"/m/\xff.mp3"}, "書き出しに失敗しました：ファイル名をUTF-8に変換できません"},
    };
    for (const auto& f : failures) {
        app_->queue = f.queue;
        export_queue(app_->lists(), app_->status(), target.string());
        EXPECT_EQ(app_->status_message, f.message);
        EXPECT_EQ(read_all(target), "#EXTM3U\r\n/m/曲 1.mp3\r\n/m/b.flac\r\n");
        // The same failure at a name that does not exist yet must not leave a partial or empty
        // file there.
        const auto fresh = dir_ / "fresh.m3u8";
        export_queue(app_->lists(), app_->status(), fresh.string());
        EXPECT_FALSE(std::filesystem::exists(fresh));
    }

    // A folder where the target goes (root ignores permissions, so the failure is made by structure).
    app_->queue = {"/m/new.mp3"};
    const auto folder = dir_ / "folder.m3u8";
    std::filesystem::create_directory(folder);
    export_queue(app_->lists(), app_->status(), folder.string());
    EXPECT_TRUE(app_->status_message.starts_with("書き出しに失敗しました：")) << app_->status_message;
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(std::filesystem::exists(folder.string() + ".tmp"));
}

// A full disk: a small tmpfs, where the machine lets the test mount one.
TEST_F(ListEdit, ExportOnAFullDiskLeavesThePreviousPlaylist) {
    const auto disk = dir_ / "small-disk";
    std::filesystem::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    const auto target = disk / "queue.m3u8";
    app_->queue = {"/m/old.mp3"};
    export_queue(app_->lists(), app_->status(), target.string());
    ASSERT_EQ(read_all(target), "#EXTM3U\r\n/m/old.mp3\r\n");
    // An entry takes 47 bytes and its line end 2, so 2000 entries need 98000 bytes, far more than
    // the 16384 of the file system.
    app_->queue.assign(2000, "/m/" + std::string(40, 'x') + ".mp3");
    export_queue(app_->lists(), app_->status(), target.string());
    // The results are copied out while the file system is mounted, because its files are gone
    // after the unmount. The checks follow after that.
    const std::string status = app_->status_message;
    const std::string old = read_all(target);
    bool leftover = false;
    for (const auto& e : std::filesystem::directory_iterator(disk)) leftover |= e.path() != target;
    ::umount(disk.c_str());
    EXPECT_TRUE(status.starts_with("書き出しに失敗しました：")) << status;
    EXPECT_EQ(old, "#EXTM3U\r\n/m/old.mp3\r\n");
    EXPECT_FALSE(leftover);
}

TEST_F(ListEdit, RequestsApplyInTheirOrder) {
    for (const char* p : {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}) app_->library.push_back(make_track(p));
    // A click and a double click on another row in one frame: the click selects, then the
    // double-clicked row (not selected) is selected alone and appended.
    ListRequests r;
    r.library_click = 0;
    r.add_to_queue = 2;
    apply_list_requests(*app_, r, Modifiers{});
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m/c.mp3"}));
    EXPECT_EQ(app_->selected_paths.size(), 1u);
    EXPECT_EQ(app_->library_cursor, 2u);

    // "QUEUEへ追加" on a row of a multiple selection appends the whole selection in library order.
    select_library_row(*app_, 2, {});
    select_library_row(*app_, 0, Modifiers{.ctrl = true});
    r = {};
    r.add_to_queue = 2;
    apply_list_requests(*app_, r, Modifiers{});
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m/c.mp3", "/m/a.mp3", "/m/c.mp3"}));
    EXPECT_EQ(app_->status_message, "QUEUEへ2曲追加しました");

    // A QUEUE click while stopped sets the position and rewinds the shown position.
    app_->position = TimeSpan{5, 0};
    r = {};
    r.queue_click = 1;
    r.add_to_queue = 99;  // outside the library: ignored
    apply_list_requests(*app_, r, Modifiers{});
    EXPECT_EQ(app_->queue_selection, 1u);
    EXPECT_EQ(app_->queue_position, 1u);
    EXPECT_EQ(app_->position, TimeSpan{});
    EXPECT_EQ(app_->queue.size(), 3u);

    // While playing a click only selects; play_next moves the entry after NOW.
    app_->playing = true;
    app_->queue_position = 0;
    r = {};
    r.queue_click = 2;
    r.play_next = 2;
    apply_list_requests(*app_, r, Modifiers{});
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m/c.mp3", "/m/c.mp3", "/m/a.mp3"}));
    EXPECT_EQ(app_->queue_position, 0u);
    EXPECT_EQ(app_->queue_selection, 1u);
    EXPECT_EQ(app_->status_message, "次曲を変更：c");
    r = {};
    r.play_next = 0;  // not after NOW: ignored
    apply_list_requests(*app_, r, Modifiers{});
    EXPECT_EQ(app_->status_message, "次曲を変更：c");
    // This path has no library track, so the message shows the path where it showed the title
    // before.
    app_->queue.push_back("/m/gone.mp3");
    r.play_next = 3;
    apply_list_requests(*app_, r, Modifiers{});
    EXPECT_EQ(app_->status_message, "次曲を変更：/m/gone.mp3");

    // The sort follows the tab.
    app_->layout.active_list_tab = "queue";
    r = {};
    r.sort_key = "title";
    apply_list_requests(*app_, r, Modifiers{});
    EXPECT_EQ(app_->queue_sort.key, "title");
    EXPECT_FALSE(app_->library_sort.key);
}

TEST_F(ListEdit, RemovingATrackTakesEveryQueueOccurrenceAndResetsTheSelections) {
    for (const char* p : {"/m/a.mp3", "/m/b.mp3"}) app_->library.push_back(make_track(p));
    // The third entry spells the same path with a doubled slash. It must go as well, so the
    // comparison cannot be one of plain text.
    app_->queue = {"/m/a.mp3", "/m/b.mp3", "/m//a.mp3"};
    select_library_row(*app_, 0, {});
    app_->queue_position = 1;
    app_->queue_selection = 2;
    app_->cue = CuePoint{"/m/b.mp3", TimeSpan{1, 0}};
    ListRequests r;
    r.remove_from_library = "/m/a.mp3";
    r.sort_key = "title";  // dropped with everything else of the frame
    r.columns_changed = true;
    apply_list_requests(*app_, r, Modifiers{});
    ASSERT_EQ(app_->library.size(), 1u);
    EXPECT_EQ(app_->library[0].path, "/m/b.mp3");
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m/b.mp3"}));
    EXPECT_TRUE(app_->selected_paths.empty());
    // Everything that holds an index or a path is cleared, even the cue and the position that
    // belonged to the surviving b, since indices into the lists may no longer fit.
    EXPECT_FALSE(app_->library_cursor || app_->selection_anchor || app_->queue_position || app_->queue_selection ||
                 app_->cue || app_->prepared_next);
    EXPECT_FALSE(app_->library_sort.key);
    EXPECT_EQ(app_->status_message, "一覧を更新しました。音楽ファイル自体は削除していません。");
    // No clock step or frame comes before this check, so the save is part of the removal. The
    // layout file is absent because columns_changed was dropped along with the sort.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "music-library.json"));  // saved at once
    EXPECT_FALSE(std::filesystem::exists(dir_ / "layout-settings.json"));

    r = {};
    // Clearing the QUEUE leaves the library as it is, while clear_all below empties both.
    r.clear_queue = true;
    apply_list_requests(*app_, r, Modifiers{});
    EXPECT_TRUE(app_->queue.empty());
    EXPECT_EQ(app_->library.size(), 1u);
    app_->queue = {"/m/b.mp3"};
    r = {};
    r.clear_all = true;
    apply_list_requests(*app_, r, Modifiers{});
    EXPECT_TRUE(app_->queue.empty());
    EXPECT_TRUE(app_->library.empty());
}

}  // namespace
}  // namespace qv::testing
