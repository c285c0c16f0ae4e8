// The list panel driven like a person: the pointer moves, presses and releases over what the
// panel drew, frame by frame.
#include <gtest/gtest.h>

#include <imgui.h>

#include "app/lists/list_panel.h"
#include "app/lists/selection.h"
#include "app/shell/file_asks.h"
#include "app/support/app_fixture.h"
#include "layout/layout_prefs.h"

namespace qv::testing {
namespace {

// Acts through real ImGui input. Every helper that moves or presses draws a frame at once, and
// layout_ then tells where the rows, headers and items of that frame lie, so a test aims the next
// action by it.
class ListPanel : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        for (int i = 0; i < 6; ++i) {
            Track t = make_track("/m/t" + std::to_string(i) + ".mp3", std::nullopt, "曲 " + std::to_string(i));
            // The artists run against the titles, Artist 5 for the first track down to Artist 0
            // for the last, so sorting by artist visibly reverses the list.
            t.artist = "Artist " + std::to_string(5 - i);
            app_->library.push_back(std::move(t));
        }
        // A first frame fills layout_; without it the first click of a test would have no
        // rectangles to aim at.
        draw();
    }

    // Runs one whole frame of a thirtieth of a second. The modifier keys are copied from mods_
    // before NewFrame, so they hold for that frame, and a file dialog asked for during the drawing
    // is answered after Render.
    const ListPanelLayout& draw() {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 30.0f;
        io.KeyShift = mods_.shift;
        io.KeyCtrl = mods_.ctrl;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(960, 520));
        ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        layout_ = draw_list_panel(*app_);
        ImGui::End();
        ImGui::Render();
        // As the frame step does once the frame is drawn.
        answer_pending_file_ask(app_->shell(), app_->lists(), app_->imports(), app_->layout_state(), app_->analysis(),
                                app_->status(), app_->platform);
        return layout_;
    }
    // Moving takes a frame of its own, so the panel has seen the pointer over its target before a
    // button goes down.
    void pointer(float x, float y) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        draw();
    }
    // One frame per change: ImGui detects clicks by comparing the button with the frame before, so
    // down and up in the same frame would be lost.
    void press(int button, bool down) {
        ImGui::GetIO().MouseDown[button] = down;
        draw();
    }
    // Takes three frames, move, down and up, with the modifiers held through all of them and
    // released at the end. The rectangle is read before the first of these frames replaces
    // layout_, so one taken from layout_ is fine here.
    void click(const ScreenRect& r, Modifiers mods = {}, int button = 0) {
        mods_ = mods;
        pointer(r.center_x(), r.center_y());
        press(button, true);
        press(button, false);
        mods_ = {};
    }
    // For lookups that may find nothing. A missing item fails the test here, but ASSERT_TRUE
    // returns from this helper alone and the test goes on.
    void click(std::optional<ScreenRect> r, Modifiers mods = {}, int button = 0) {
        ASSERT_TRUE(r);
        click(*r, mods, button);
    }
    void double_click(const ScreenRect& r) {
        pointer(r.center_x(), r.center_y());
        // The second press comes two frames after the first, about 0.07 s, well within ImGui's
        // default double-click time of 0.3 s, and the pointer does not move between them.
        for (int i = 0; i < 2; ++i) {
            press(0, true);
            press(0, false);
        }
    }
    // Presses at `from`, moves in steps to `to`, releases there.
    void drag(ImVec2 from, ImVec2 to) {
        pointer(from.x, from.y);
        press(0, true);
        // The intermediate frames let the panel see a drag under way and not a single jump. The
        // last step, i = 5, lands exactly on the target.
        for (int i = 1; i <= 5; ++i) pointer(from.x + (to.x - from.x) * i / 5.0f, from.y + (to.y - from.y) * i / 5.0f);
        press(0, false);
    }
    std::vector<std::string> visible_keys(const std::vector<ColumnPref>& cols) {
        std::vector<std::string> out;
        for (const auto& c : cols)
            if (c.visible) out.push_back(c.key);
        return out;
    }
    // Returns -1 for an unknown key, a value no column width has, so a wrong key fails the
    // comparison.
    float width_of(const std::string& key) {
        for (const auto& c : app_->layout.library_columns)
            if (c.key == key) return c.width;
        return -1;
    }
    bool layout_saved() { return std::filesystem::exists(dir_ / "layout-settings.json"); }

    // Belongs to the latest frame. After an edit made directly on app_, draw() must run again
    // before its rectangles and items match the lists.
    ListPanelLayout layout_;
    Modifiers mods_;
};

TEST_F(ListPanel, HeaderClickSortsAndAHeaderDragDoesNot) {
    // Copied by value, because the click draws new frames and overwrites layout_.
    const auto title = *layout_.header("title");
    click(title);
    EXPECT_EQ(app_->library_sort.key, "title");
    click(*layout_.header("artist"));
    // Track 5 has Artist 0, so an ascending sort puts it in front.
    EXPECT_EQ(app_->library[0].title, "曲 5");  // by artist: "Artist 0" first
    // A drag that ends on the header it started from neither sorts nor moves anything.
    const auto artist = *layout_.header("artist");
    // The 40 pixels stay inside one header. Had the release counted as a click, the second sort by
    // artist would have turned the direction to descending.
    drag(ImVec2(artist.center_x() - 20, artist.center_y()), ImVec2(artist.center_x() + 20, artist.center_y()));
    EXPECT_EQ(app_->library_sort.key, "artist");
    EXPECT_TRUE(app_->library_sort.ascending);
    EXPECT_EQ(visible_keys(app_->layout.library_columns), (std::vector<std::string>{"title", "artist", "bpm", "duration"}));
}

TEST_F(ListPanel, DraggingAHeaderPutsItBeforeTheColumnItIsDroppedOn) {
    // Reads layout_ when it is called, so each drag below starts from where the headers are at
    // that moment.
    auto centre = [&](const char* key) {
        const auto r = *layout_.header(key);
        return ImVec2(r.center_x(), r.center_y());
    };
    // Onto the right-hand neighbour: the order stays, the layout is still saved.
    drag(centre("title"), centre("artist"));
    // Lays the headers out again after the drop, so that the next drag takes its positions from
    // the current order.
    draw();
    EXPECT_EQ(visible_keys(app_->layout.library_columns), (std::vector<std::string>{"title", "artist", "bpm", "duration"}));
    EXPECT_TRUE(layout_saved());
    EXPECT_FALSE(app_->library_sort.key);
    // Two places to the right: between them (the hidden album stays where it was in the list).
    drag(centre("title"), centre("bpm"));
    draw();
    EXPECT_EQ(visible_keys(app_->layout.library_columns), (std::vector<std::string>{"artist", "title", "bpm", "duration"}));
    // Title leaves the front and enters before bpm, which makes the full list artist, album,
    // title, bpm, duration, with the hidden album at index 1.
    EXPECT_EQ(app_->layout.library_columns[1].key, "album");
    // To the left.
    drag(centre("duration"), centre("artist"));
    EXPECT_EQ(visible_keys(app_->layout.library_columns), (std::vector<std::string>{"duration", "artist", "title", "bpm"}));
    // Reads the file back, so it must hold the complete column list, hidden ones and widths
    // included, and not just the visible order.
    EXPECT_EQ(load_layout_prefs_from((dir_ / "layout-settings.json").string()).library_columns,
              app_->layout.library_columns);
}

TEST_F(ListPanel, ResizeHandlesStopAt52And520) {
    const auto handle = layout_.resize_handles[0];
    ASSERT_EQ(handle.key, "title");
    // Kept as a fixed point: the drags below are reckoned from the handle's first position,
    // although the handle itself moves.
    const ImVec2 at(handle.rect.center_x(), handle.rect.center_y());
    // The width follows the pointer one to one: 40 to the left ends at 190, so the column began at
    // 230. The tolerance allows for the five fractional steps.
    drag(at, ImVec2(at.x - 40, at.y));
    EXPECT_NEAR(width_of("title"), 190.0f, 0.5f);
    EXPECT_TRUE(layout_saved());
    // Starts where the handle now is and pulls 560 further left, far more than the column has. At
    // the limit the width is exact, so no tolerance is needed.
    drag(ImVec2(at.x - 40, at.y), ImVec2(at.x - 600, at.y));
    EXPECT_EQ(width_of("title"), 52.0f);
    // The handle has gone along with the narrowed column, so its place is read anew. From 52 a
    // pull of 900 would reach 952 without the upper limit.
    const auto moved = layout_.resize_handles[0].rect;
    drag(ImVec2(moved.center_x(), moved.center_y()), ImVec2(moved.center_x() + 900, moved.center_y()));
    EXPECT_EQ(width_of("title"), 520.0f);
    EXPECT_EQ(load_layout_prefs_from((dir_ / "layout-settings.json").string()).library_columns[0].width, 520.0f);
    EXPECT_FALSE(app_->library_sort.key);  // a handle is not a header
}

TEST_F(ListPanel, ColumnMenuHidesAndShowsColumnsAndKeepsTitleVisible) {
    click(layout_.item("表示項目"));
    // The click opened the menu, and one more frame is needed before its entries have rectangles
    // to click.
    draw();
    click(layout_.item("column:アーティスト"));
    EXPECT_EQ(visible_keys(app_->layout.library_columns), (std::vector<std::string>{"title", "bpm", "duration"}));
    EXPECT_TRUE(layout_saved());
    click(layout_.item("column:アルバム"));
    EXPECT_EQ(visible_keys(app_->layout.library_columns), (std::vector<std::string>{"title", "album", "bpm", "duration"}));
    // Every column unticked: title comes back in the same frame.
    for (const char* name : {"曲名", "アルバム", "BPM", "長さ"}) click(layout_.item(std::string("column:") + name));
    EXPECT_EQ(visible_keys(app_->layout.library_columns), (std::vector<std::string>{"title"}));
    // Unlike an ordinary menu this one stays open through all the clicks, so several columns can
    // be changed in one go.
    EXPECT_TRUE(ImGui::IsPopupOpen("columns", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
}

TEST_F(ListPanel, RowClicksSelectLikeTheKeyboardSays) {
    // Row 1 becomes the anchor and Shift takes rows 1 to 3. Ctrl then takes row 2 out again, yet
    // the cursor still moves to the row that was clicked.
    click(layout_.row(1));
    click(layout_.row(3), Modifiers{.shift = true});
    EXPECT_EQ(app_->selected_paths.size(), 3u);
    click(layout_.row(2), Modifiers{.ctrl = true});
    EXPECT_EQ(app_->selected_paths.size(), 2u);
    EXPECT_FALSE(app_->selected_paths.contains("/m/t2.mp3"));
    EXPECT_EQ(app_->library_cursor, 2u);
    // A double click: only that row stays selected, and it goes to the QUEUE once.
    double_click(*layout_.row(4));
    EXPECT_EQ(app_->selected_paths.size(), 1u);
    EXPECT_TRUE(app_->selected_paths.contains("/m/t4.mp3"));
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m/t4.mp3"}));
    // The QUEUE was empty, and its first entry becomes the position at once.
    EXPECT_EQ(app_->queue_position, 0u);
}

TEST_F(ListPanel, LibraryRowMenuActsThroughTheRequests) {
    select_library_row(*app_, 0, {});
    select_library_row(*app_, 5, Modifiers{.ctrl = true});
    // The right click falls on a row that is already selected and must not reduce the selection to
    // it, or t0 would be missing from the QUEUE.
    click(layout_.row(5), {}, 1);
    draw();
    click(layout_.item("menu:QUEUEへ追加"));
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m/t0.mp3", "/m/t5.mp3"}));

    // While playing the library cannot be edited from the menu.
    app_->playing = true;
    click(layout_.row(2), {}, 1);
    draw();
    // The entry is drawn and can be found, but it is disabled, so clicking it leaves all six
    // tracks.
    click(layout_.item("menu:曲一覧から削除"));
    EXPECT_EQ(app_->library.size(), 6u);
    // A rectangle without size, so the click goes to exactly this point, away from the menu.
    click(ScreenRect{900, 500, 900, 500});  // a disabled entry leaves the menu open: close it
    app_->playing = false;
    click(layout_.row(2), {}, 1);
    draw();
    click(layout_.item("menu:曲一覧から削除"));
    EXPECT_EQ(app_->library.size(), 5u);
    EXPECT_FALSE(app_->library.contains("/m/t2.mp3"));
    EXPECT_EQ(app_->status_message, "一覧を更新しました。音楽ファイル自体は削除していません。");
    click(layout_.row(0), {}, 1);
    draw();
    click(layout_.item("menu:曲一覧とQUEUEをクリア"));
    EXPECT_TRUE(app_->library.empty());
    EXPECT_TRUE(app_->queue.empty());
}

TEST_F(ListPanel, ToolbarButtonsClickOnlyWhileEnabledAndOpenTheirDialogs) {
    click(layout_.item("QUEUEへ追加"));  // nothing selected: disabled
    EXPECT_TRUE(app_->queue.empty());
    // The start message is still there, so the click on the disabled button did not report
    // anything either.
    EXPECT_NE(app_->status_message.find("曲一覧へ"), std::string::npos);

    click(layout_.item("曲を追加"));
    click(layout_.item("M3U読み込み"));
    click(layout_.item("フォルダー追加"));
    // No answers are queued for these three, so each dialog counts as cancelled. The calls are
    // recorded in the order of the clicks.
    ASSERT_EQ(dialogs_->calls.size(), 3u);
    EXPECT_EQ(dialogs_->calls[0].kind, "open_files");
    EXPECT_EQ(dialogs_->calls[0].filters[0].name, "音声");
    EXPECT_EQ(dialogs_->calls[0].filters[0].extensions, (std::vector<std::string>{"mp3", "wav", "flac", "ogg", "m4a"}));
    EXPECT_EQ(dialogs_->calls[1].filters[0].name, "プレイリスト");
    EXPECT_EQ(dialogs_->calls[1].filters[0].extensions, (std::vector<std::string>{"m3u", "m3u8"}));
    EXPECT_EQ(dialogs_->calls[2].kind, "choose_folder");

    select_library_row(*app_, 1, {});
    // The selection was made outside a frame, and this frame draws the button enabled before it is
    // clicked.
    draw();
    click(layout_.item("QUEUEへ追加"));
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m/t1.mp3"}));

    // The BPM / beat batch over the whole library, nothing selected needed.
    click(layout_.item("BPM／ビート一括解析"));
    // The batch may start right away or be left waiting; both count as accepted and both disable
    // the button.
    EXPECT_TRUE(app_->beat_batch_running || app_->batch_analysis_reserved);
    const bool running = app_->beat_batch_running;
    click(layout_.item("BPM／ビート一括解析"));  // disabled now: nothing changes
    EXPECT_EQ(app_->beat_batch_running, running);

    // The QUEUE tab is stored at once; the export asks where with two filters and a name.
    click(layout_.item("QUEUE"));
    EXPECT_EQ(app_->layout.active_list_tab, "queue");
    EXPECT_EQ(load_layout_prefs_from((dir_ / "layout-settings.json").string()).active_list_tab, "queue");
    draw();
    click(layout_.item("M3U書き出し"));  // cancelled: nothing
    // One call more than the three import dialogs above, so the count also shows that nothing in
    // between opened a dialog.
    ASSERT_EQ(dialogs_->calls.size(), 4u);
    EXPECT_EQ(dialogs_->calls[3].kind, "save_file");
    EXPECT_EQ(dialogs_->calls[3].proposed_name, "queue.m3u8");
    ASSERT_EQ(dialogs_->calls[3].filters.size(), 2u);
    EXPECT_EQ(dialogs_->calls[3].filters[0].name, "M3U8 (UTF-8)");
    EXPECT_EQ(dialogs_->calls[3].filters[1].name, "M3U (UTF-8)");
    EXPECT_EQ(dialogs_->calls[3].filters[1].extensions, (std::vector<std::string>{"m3u"}));
    // Queued before the click, because the dialog is answered in the same frame that asks for it.
    dialogs_->path_answers.push_back((dir_ / "out.m3u8").string());
    click(layout_.item("M3U書き出し"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "out.m3u8"));
    EXPECT_EQ(app_->status_message, "QUEUE 1曲を書き出しました：" + (dir_ / "out.m3u8").string());

    click(layout_.item("QUEUEから外す"));
    EXPECT_TRUE(app_->queue.empty());
    click(layout_.item("曲一覧"));
    EXPECT_EQ(app_->layout.active_list_tab, "library");
}

TEST_F(ListPanel, ToolbarDrawingOnlyRecordsTheDialogItAsksFor) {
    // Each dialog button, drawn without the frame step: nothing opens while the frame is drawn.
    const std::pair<const char*, FileAsk> buttons[] = {
        {"曲を追加", FileAsk::AddFiles}, {"フォルダー追加", FileAsk::AddFolder}, {"M3U読み込み", FileAsk::ReadPlaylist}};
    for (const auto& [label, ask] : buttons) {
        const auto where = layout_.item(label);
        ASSERT_TRUE(where) << label;
        ImGui::GetIO().MousePos = ImVec2(where->center_x(), where->center_y());
        // Repeats the drawing of draw() without its last step, so the request stays in file_ask
        // and can be looked at. The button acts on the release, which is why there are two frames.
        for (bool down : {true, false}) {
            ImGui::GetIO().MouseDown[0] = down;
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(960, 520));
            ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            layout_ = draw_list_panel(*app_);
            ImGui::End();
            ImGui::Render();
        }
        EXPECT_TRUE(dialogs_->calls.empty()) << label;
        EXPECT_EQ(app_->file_ask, ask) << label;
        // The frame step opens it; a cancelled dialog changes nothing.
        answer_pending_file_ask(app_->shell(), app_->lists(), app_->imports(), app_->layout_state(), app_->analysis(),
                                app_->status(), app_->platform);
        EXPECT_FALSE(app_->file_ask);
        ASSERT_FALSE(dialogs_->calls.empty()) << label;
        // Emptied so that the next button again starts from no recorded calls.
        dialogs_->calls.clear();
        EXPECT_TRUE(app_->import_jobs.empty());
    }
}

TEST_F(ListPanel, ImportButtonsStartJobsAndAPendingJobLocksTheLists) {
    const auto music = fresh_test_dir();
    // The named file is never created. The test needs a job to exist, not an import that succeeds.
    dialogs_->file_answers.push_back({(music / "a.mp3").string()});
    click(layout_.item("曲を追加"));
    ASSERT_EQ(app_->import_jobs.size(), 1u);
    draw();
    EXPECT_TRUE(layout_.item("取り込み中…"));
    // While it is pending: no edits of the library from the row menu.
    click(layout_.row(1), {}, 1);
    draw();
    click(layout_.item("menu:曲一覧とQUEUEをクリア"));
    EXPECT_EQ(app_->library.size(), 6u);
    click(ScreenRect{900, 500, 900, 500});
    app_->queue = {"/m/t0.mp3"};
    // The QUEUE has an entry, so the pending job is the one thing that forbids the export. The
    // same call is allowed at the end, once the jobs are gone.
    EXPECT_FALSE(can_export_queue(app_->lists(), app_->imports()));

    dialogs_->path_answers.push_back(music.string());
    // A pending import does not lock the import buttons, so a second job joins the first.
    click(layout_.item("フォルダー追加"));
    EXPECT_EQ(app_->import_jobs.size(), 2u);
    app_->import_jobs.clear();
    draw();
    EXPECT_FALSE(layout_.item("取り込み中…"));
    EXPECT_TRUE(can_export_queue(app_->lists(), app_->imports()));
}

TEST_F(ListPanel, QueueRowsMarksClicksAndMenu) {
    app_->layout.active_list_tab = "queue";
    app_->queue = {"/m/t0.mp3", "/m/gone.mp3", "/m/t1.mp3", "/m/t2.mp3"};
    app_->queue_position = 0;
    draw();
    // Rows are numbered by their place in the QUEUE, not by what is drawn: the gap at 1 does not
    // shift row 2.
    EXPECT_FALSE(layout_.row(1)) << "an entry without a library track is not drawn";
    EXPECT_TRUE(layout_.row(2));
    EXPECT_STREQ(queue_row_mark(*app_, 0), "");
    // The mark goes by position alone, so the entry without a track is NEXT even though its row is
    // not drawn. While stopped, the current entry itself has no mark.
    EXPECT_STREQ(queue_row_mark(*app_, 1), "NEXT");
    EXPECT_STREQ(queue_row_mark(*app_, 2), "");
    app_->playing = true;
    EXPECT_STREQ(queue_row_mark(*app_, 0), "NOW");
    EXPECT_STREQ(queue_row_mark(*app_, 1), "NEXT");

    // Playing: a click only selects, a double click after NOW plays it next.
    click(layout_.row(3));
    EXPECT_EQ(app_->queue_selection, 3u);
    EXPECT_EQ(app_->queue_position, 0u);
    // Entry 3, t2, moves to the place after NOW, and the two entries between shift down by one.
    double_click(*layout_.row(3));
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m/t0.mp3", "/m/t2.mp3", "/m/gone.mp3", "/m/t1.mp3"}));
    EXPECT_EQ(app_->status_message, "次曲を変更：曲 2");
    // Row 3 is now t1, which has a library track and so has a row to click.
    click(layout_.row(3), {}, 1);
    draw();
    click(layout_.item("menu:QUEUEをクリア"));  // disabled while playing
    EXPECT_EQ(app_->queue.size(), 4u);

    click(ScreenRect{900, 500, 900, 500});  // a click outside closes the menu
    // Stopped: a click makes the row the entry START plays.
    app_->playing = false;
    app_->position = TimeSpan{9, 0};
    draw();
    click(layout_.row(3));
    // While playing, the same click left the position at 0. Stopped, it moves the position and
    // also sets the 9 seconds back to zero.
    EXPECT_EQ(app_->queue_position, 3u);
    EXPECT_EQ(app_->position, TimeSpan{});
    click(layout_.row(3), {}, 1);
    draw();
    click(layout_.item("menu:QUEUEをクリア"));
    EXPECT_TRUE(app_->queue.empty());
    draw();
    EXPECT_TRUE(layout_.rows.empty());
}

// Only the rows in view are laid out, however long the list is.
TEST_F(ListPanel, OnlyRowsInViewAreLaidOut) {
    app_->library.clear();
    // 20000 rows cannot fit into a window 520 high. The bounds leave room for changes in row
    // height while still catching a panel that lays out the whole list.
    for (int i = 0; i < 20000; ++i) app_->library.push_back(make_track("/m/" + std::to_string(i) + ".mp3"));
    draw();
    EXPECT_GT(layout_.rows.size(), 5u);
    EXPECT_LT(layout_.rows.size(), 40u);
    // Skipping the rows out of view must not disturb the numbering: a click on row 2 still reaches
    // track 2.
    click(layout_.row(2));
    EXPECT_EQ(app_->library_cursor, 2u);
}

}  // namespace
}  // namespace qv::testing
