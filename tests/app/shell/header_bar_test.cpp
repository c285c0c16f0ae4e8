// The top bar and the status bar, read back from the frame and clicked like a person.

#include "app/shell/header_bar.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/support/app_fixture.h"
#include "app/support/ui_driver.h"
#include "app/ui/fonts.h"

namespace qv::testing {
namespace {

class HeaderBar : public WithGui<> {
protected:
    // A skip raised in the base SetUp returns only from that function, so IsSkipped() has to be
    // asked before any frame is drawn.
    void SetUp() override {
        WithGui::SetUp();
        if (!IsSkipped()) ui.steps(2);
    }
    // ASSERT macros cannot be used in a function that returns a value, so a missing text is
    // recorded with EXPECT and gives 0, a fully transparent colour that equals none of those
    // expected here.
    ImU32 color_of(std::string_view text) {
        auto hit = ui.find(text);
        EXPECT_TRUE(hit) << text << "\n" << ui.all_texts();
        return hit ? hit->color : 0;
    }
};

// The bars measure themselves, and a measuring window is hidden; the first frame shows them all
// the same, at the height they keep.
using BarsOfTheFirstFrame = WithGui<>;

// Uses the plain fixture because HeaderBar already draws two frames in SetUp, which would hide a
// fault of the very first one.
TEST_F(BarsOfTheFirstFrame, AreShownAtTheirLastingHeight) {
    ui.step();
    for (const char* text : {"QUORVANE", "⚙ STREAM SETTINGS", "曲一覧へ音楽を取り込み、かける曲だけQUEUEへ追加してください。"})
        EXPECT_TRUE(ui.shows(text)) << text << "\n" << ui.all_texts();
    const auto height = [](const char* name) { return ImGui::FindWindowByName(name)->Size.y; };
    // Taken after one frame and compared exactly after three: a bar that was still settling its
    // size would differ.
    const float top = height("##top_bar"), bottom = height("##bottom_bar");
    ui.steps(2);
    EXPECT_EQ(height("##top_bar"), top);
    EXPECT_EQ(height("##bottom_bar"), bottom);
}

TEST_F(HeaderBar, ShowsHeadingVersionButtonsAndTheStreamState) {
    for (const char* text : {"QUORVANE", "V1.2.0", "パネル / レイアウト", "配置リセット", "⚙ STREAM SETTINGS"})
        EXPECT_TRUE(ui.shows(text)) << text << "\n" << ui.all_texts();
    // Yellow stands for every state without a live connection, whether idle, connecting or failed;
    // light green appears once connected is set.
    EXPECT_EQ(color_of("配信：未接続"), IM_COL32(255, 255, 0, 255));
    app_->stream_status = "接続中…";
    ui.step();
    EXPECT_EQ(color_of("配信：接続中…"), IM_COL32(255, 255, 0, 255));
    app_->stream_status = "接続済み / MP3配信中";
    app_->connected = true;
    ui.step();
    EXPECT_EQ(color_of("配信：接続済み / MP3配信中"), IM_COL32(144, 238, 144, 255));
    // A failure's text comes from outside and is shown whole.
    app_->connected = false;
    // "%s" would be consumed if the text were used as a format, and "##x" would vanish if it were
    // used as an ImGui label, so both must come out literally.
    app_->stream_status = "名前解決に失敗: %s ##x";
    ui.step();
    EXPECT_EQ(color_of("配信：名前解決に失敗: %s ##x"), IM_COL32(255, 255, 0, 255));
    EXPECT_TRUE(ui.shows("曲一覧へ音楽を取り込み、かける曲だけQUEUEへ追加してください。"));
}

// The edit copy and the message start with leftovers, so the test passes only if the click copies
// the active settings over the edit and clears the message. The connection makes the stream count
// as running: the window still opens, but SAVE is faded.
TEST_F(HeaderBar, StreamSettingsOpensOnTheActiveSettingsAlsoWhileStreaming) {
    app_->stream_settings.server = "radio.example.org";
    app_->stream_settings_edit.server = "stale edit";
    app_->settings_message = "保存エラー: old";
    app_->stream_connection.emplace(std::move(make_stream_parts(app_->stream_settings).connection));
    ASSERT_TRUE(ui.click("⚙ STREAM SETTINGS"));
    EXPECT_TRUE(app_->stream_window_open);
    EXPECT_EQ(app_->stream_settings_edit.server, "radio.example.org");
    EXPECT_TRUE(app_->settings_message.empty());
    ui.steps(2);
    EXPECT_TRUE(ui.shows("radio.example.org"));
    EXPECT_TRUE(ui.faded("SAVE"));
}

// Moves a panel and unlocks the layout first, so that the reset has something to undo. Besides the
// stored layout, the reset must raise the generation and ask the shell for the standard window
// width.
TEST_F(HeaderBar, LayoutResetButtonAppliesTheStandardArrangement) {
    app_->layout.panels[0].x = 300.0f;
    app_->layout.layout_locked = false;
    ASSERT_TRUE(ui.click("配置リセット"));
    EXPECT_EQ(app_->layout.panels, default_panels());
    EXPECT_TRUE(app_->layout.layout_locked);
    EXPECT_EQ(app_->layout.layout_generation, 1u);
    ASSERT_TRUE(last_.inner_size_request());
    EXPECT_EQ(last_.inner_size_request()->width, 960.0f);
}

// Text runs read back from a frame carry no blanks, so an expected text must lose its own before
// the two are compared. Working byte by byte is sound for UTF-8, where no byte of a multi-byte
// character equals a space.
std::string without_blanks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

// The text drawn in tooltips, without blanks, in drawing order.
std::string tooltip_text(const UiDriver& ui) {
    std::string out;
    // ImGui names its tooltip windows with this prefix. Joining the runs puts a text wrapped over
    // several lines back into one string.
    for (const TextRun& r : ui.runs())
        if (r.window.starts_with("##Tooltip")) out += r.text;
    return out;
}

TEST_F(HeaderBar, ALongStateKeepsOneLineCutWithAnEllipsisAndShowsWholeOnHover) {
    const std::string state =
        "配信：Icecast接続が拒否されました: HTTP/1.0 401 Authentication Required（パスワードが空です: "
        "資格情報ストアから読めませんでした（セッションバスがありません））";
    // The bar adds the prefix itself, so it is cut off here by its length in bytes: three
    // characters of three bytes each, 9 in all.
    app_->stream_status = state.substr(std::string_view("配信：").size());
    // 520 is the narrowest window; at 400 the buttons take two rows, the state still one line.
    for (const float width : {960.0f, 520.0f, 400.0f}) {
        SCOPED_TRACE(width);
        ImGui::GetIO().DisplaySize = ImVec2(width, 700);
        ui.steps(2);
        // Searched by prefix because the end of the text is cut, and only in the bar because the
        // tooltip begins with the same words.
        const auto run = std::find_if(ui.runs().begin(), ui.runs().end(), [](const TextRun& r) {
            return r.window == "##top_bar" && r.text.starts_with("配信：");
        });
        ASSERT_NE(run, ui.runs().end()) << ui.all_texts();
        const TextRun shown = *run;
        ASSERT_TRUE(shown.text.ends_with("…")) << shown.text;
        // Without its ellipsis, the shown text must be an unchanged beginning of the full state.
        EXPECT_TRUE(without_blanks(state).starts_with(shown.text.substr(0, shown.text.size() - std::string_view("…").size())))
            << shown.text;
        EXPECT_EQ(shown.glyphs.front().color, IM_COL32(255, 255, 0, 255));
        // Measured in the bar's own font: it ends within the bar, where one more character would not fit.
        const float right = ImGui::FindWindowByName("##top_bar")->ContentRegionRect.Max.x;
        const float end = shown.glyphs.back().max.x;
        EXPECT_LE(end, right);
        // A full-width character is about one font size wide, so a gap of 1.5 font sizes or more
        // would mean the text was cut too early.
        EXPECT_LT(right - end, 1.5f * ImGui::GetFontSize());
        auto heading = ui.find("QUORVANE");
        ASSERT_TRUE(heading);
        if (width >= 520.0f) {
            // The state begins above the heading's lower edge, so the two overlap in height.
            EXPECT_LT(shown.glyphs.front().min.y, heading->max.y) << "on the heading's line";
        }

        const ImVec2 on_it((shown.glyphs.front().min.x + end) * 0.5f, shown.glyphs.front().min.y + 2.0f);
        // The pointer rests on the text for three frames, giving the tooltip time to open and be
        // drawn.
        for (int i = 0; i < 3; ++i) ui.step(on_it);
        EXPECT_EQ(tooltip_text(ui), without_blanks(state)) << ui.all_texts();
        ui.move_away();
        EXPECT_EQ(tooltip_text(ui), "");
    }
    // Live, the cut state stays green.
    app_->connected = true;
    // The text is still the refused connection, so green here shows that the colour follows the
    // connected flag and not the wording.
    ui.steps(2);
    const auto live = std::find_if(ui.runs().begin(), ui.runs().end(),
                                   [](const TextRun& r) { return r.window == "##top_bar" && r.text.starts_with("配信："); });
    ASSERT_NE(live, ui.runs().end());
    EXPECT_TRUE(live->text.ends_with("…"));
    EXPECT_EQ(live->glyphs.front().color, IM_COL32(144, 238, 144, 255));
}

// Counterpart of the cut state: at the same 520 width a short state is found whole, and hovering
// it must open no tooltip.
TEST_F(HeaderBar, AStateThatFitsIsWholeWithoutHoverText) {
    ImGui::GetIO().DisplaySize = ImVec2(520, 700);
    app_->stream_status = "接続済み / MP3配信中";
    app_->connected = true;
    ui.steps(2);
    ASSERT_TRUE(ui.hover("配信：接続済み / MP3配信中"));
    EXPECT_EQ(tooltip_text(ui), "");
}

TEST_F(HeaderBar, StatusLineShowsTheImportErrorsOnHoverAndScrolls) {
    std::vector<std::string> errors;
    // Each line holds "%s" and "##" to prove that file names are drawn literally, and its number
    // tells the first entry from the last.
    for (int i = 0; i < 200; ++i) errors.push_back("/music/壊れた%s##" + std::to_string(i) + ".mp3: 読み込めません");
    // Drawn here, not from the application's own list: noted as the program notes its import errors.
    for (const auto& line : errors) app_->glyphs->note(line);
    // The hook draws a second status line in its own window after the program's update. It holds
    // errors by reference, so frames using it have to be drawn while this test body runs.
    after_update_ = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 700));
        ImGui::SetNextWindowSize(ImVec2(960, 40));
        ImGui::Begin("status", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        draw_status_message("取り込み: 3 曲追加、200 件のエラー", errors);
        ImGui::End();
    };
    ui.steps(2);
    EXPECT_FALSE(ui.shows("読み込めません"));
    ASSERT_TRUE(ui.hover("取り込み: 3 曲追加、200 件のエラー"));
    EXPECT_TRUE(ui.shows("/music/壊れた%s##0.mp3: 読み込めません")) << ui.all_texts();
    EXPECT_FALSE(ui.shows("/music/壊れた%s##199.mp3: 読み込めません")) << "long lists are cut to a scrolled box";

    // The wheel, while the pointer rests on the line, scrolls to the end of the list.
    for (int i = 0; i < 200; ++i) {
        // ImGui clears the wheel at the end of each frame, so it is set again on every pass. One
        // notch per entry, 200 in all, is enough to reach the end if each notch moves at least one
        // entry.
        ImGui::GetIO().MouseWheel = -1.0f;
        ui.step(ui.find("取り込み: 3 曲追加、200 件のエラー", 0, true)->center());
    }
    ImGui::GetIO().MouseWheel = 0.0f;
    // One more frame with the wheel at rest shows the list at its final scroll position.
    ui.step(ui.find("取り込み: 3 曲追加、200 件のエラー", 0, true)->center());
    EXPECT_TRUE(ui.shows("/music/壊れた%s##199.mp3: 読み込めません")) << ui.all_texts();
    EXPECT_FALSE(ui.shows("/music/壊れた%s##0.mp3: 読み込めません"));
}

// The message already speaks of one unreadable file, yet no hover text appears until import_errors
// has an entry: the list decides, not the wording.
TEST_F(HeaderBar, StatusBarShowsTheImportErrorsOfTheApplication) {
    app_->status_message = "曲一覧へ2曲取り込みました。QUEUEには自動追加していません。読み込み不可：1件";
    ui.step();
    ASSERT_TRUE(ui.hover(app_->status_message));
    EXPECT_FALSE(ui.shows("/music/broken.mp3")) << "no errors, no hover text";
    app_->import_errors = {"/music/broken.mp3: 対応していない形式です"};
    ASSERT_TRUE(ui.hover(app_->status_message));
    EXPECT_TRUE(ui.shows("/music/broken.mp3: 対応していない形式です")) << ui.all_texts();
}

}  // namespace
}  // namespace qv::testing
