// The two arrangements, the QV_COMPACT hook and the "パネル / レイアウト" menu: its rows undo
// what would make panels overlap, the size steps stop at a neighbour, lock and save.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/layout_ui/layout_actions.h"
#include "app/layout_ui/layout_menu.h"
#include "app/layout_ui/panel_geometry.h"
#include "app/support/app_fixture.h"
#include "app/support/ui_driver.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const PanelPref* panel(const AppState& app, std::string_view key) {
    for (const auto& p : app.layout.panels)
        if (p.key == key) return &p;
    return nullptr;
}

PanelPref& panel_mut(AppState& app, std::string_view key) {
    for (auto& p : app.layout.panels)
        if (p.key == key) return p;
    throw std::runtime_error("no panel");
}

struct Rect {
    std::string key;
    bool visible;
    float x, y, width, height;
};

void expect_panels(const AppState& app, const std::vector<Rect>& want) {
    ASSERT_EQ(app.layout.panels.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const PanelPref& p = app.layout.panels[i];
        SCOPED_TRACE(want[i].key);
        EXPECT_EQ(p.key, want[i].key);
        EXPECT_EQ(p.visible, want[i].visible);
        EXPECT_FALSE(p.collapsed);
        EXPECT_FALSE(p.locked);
        EXPECT_FLOAT_EQ(p.x, want[i].x);
        EXPECT_FLOAT_EQ(p.y, want[i].y);
        EXPECT_FLOAT_EQ(p.width, want[i].width);
        EXPECT_FLOAT_EQ(p.height, want[i].height);
    }
}

class LayoutReset : public AppFixture {
protected:
    void disarrange() {
        for (auto& p : app_->layout.panels) {
            p.x += 500;
            p.collapsed = true;
            p.locked = true;
            p.visible = false;
        }
        app_->layout.layout_locked = false;
        app_->layout.layout_generation = 7;
    }
    std::string saved() const { return (dir_ / "layout-settings.json").string(); }
};

TEST_F(LayoutReset, BothArrangements) {
    struct Case {
        bool compact;
        std::vector<Rect> panels;
        InnerSize window;
    };
    const Case cases[] = {
        {true,
         {{"deck_a", false, 8, 42, 470, 205},
          {"deck_b", false, 8, 42, 470, 205},
          {"controls", true, 8, 64, 470, 145},
          {"master", true, 8, 260, 470, 100},
          {"mc", true, 8, 412, 470, 145},
          {"list", false, 8, 620, 470, 150}},
         {520, 640}},
        {false,
         {{"deck_a", true, 8, 42, 450, 205},
          {"deck_b", true, 490, 42, 450, 205},
          {"controls", true, 8, 305, 450, 165},
          {"master", true, 490, 305, 450, 95},
          {"mc", true, 490, 460, 450, 100},
          {"list", true, 8, 620, 932, 150}},
         {960, 840}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compact ? "compact" : "standard");
        disarrange();
        ShellFrame f;
        reset_layout(app_->layout_state(), app_->status(), app_->platform, f, c.compact);
        expect_panels(*app_, c.panels);
        EXPECT_TRUE(app_->layout.layout_locked);
        EXPECT_EQ(app_->layout.layout_generation, 8u);
        ASSERT_TRUE(f.inner_size_request());
        EXPECT_EQ(f.inner_size_request()->width, c.window.width);
        EXPECT_EQ(f.inner_size_request()->height, c.window.height);
        // Written at once, and it reads back as it is.
        EXPECT_EQ(load_layout_prefs_from(saved()), app_->layout);
        // The visible panels do not touch each other.
        for (std::size_t i = 0; i < app_->layout.panels.size(); ++i) {
            const PanelPref& p = app_->layout.panels[i];
            if (p.visible) {
                EXPECT_FALSE(overlaps_other_visible_panel(app_->layout.panels, i, panel_outer_rect(p))) << p.key;
            }
        }
    }
}

TEST_F(LayoutReset, SaveFailureIsReported) {
    fs::create_directories(fs::path(saved()) / "x");  // a folder where the file goes
    ShellFrame f;
    reset_layout(app_->layout_state(), app_->status(), app_->platform, f, true);
    EXPECT_TRUE(app_->status_message.starts_with("レイアウトを保存できません: ")) << app_->status_message;
    EXPECT_EQ(panel(*app_, "controls")->y, 64.0f) << "the layout in memory is applied anyway";
}

TEST_F(LayoutReset, CompactHookRunsOnTheFirstFrameOnly) {
    TestHookSettings hooks;
    hooks.compact = true;
    create_app(hooks);
    ShellFrame first = frame();
    ASSERT_TRUE(first.inner_size_request());
    EXPECT_EQ(first.inner_size_request()->width, 520.0f);
    EXPECT_FALSE(panel(*app_, "list")->visible);
    EXPECT_EQ(app_->layout.layout_generation, 1u);
    panel_mut(*app_, "list").visible = true;
    ShellFrame second = frame();
    EXPECT_FALSE(second.inner_size_request());
    EXPECT_TRUE(panel(*app_, "list")->visible);
    EXPECT_EQ(app_->layout.layout_generation, 1u);
}

TEST(UndoOverlappingPanelEdit, Rules) {
    auto panels = default_panels();
    // A size that reaches the panel below is put back; one that stays clear is kept.
    PanelPref snapshot = panels[3];  // master, 95 high, mc starts at 460
    panels[3].height = 104.0f;       // bottom edge 305 + 104 + 50 = 459: apart
    EXPECT_FALSE(undo_overlapping_panel_edit(panels, 3, snapshot));
    EXPECT_EQ(panels[3].height, 104.0f);
    snapshot = panels[3];
    panels[3].height = 105.0f;  // 460: touching counts
    EXPECT_TRUE(undo_overlapping_panel_edit(panels, 3, snapshot));
    EXPECT_EQ(panels[3].height, 104.0f);
    // A hidden panel may lie anywhere; showing it where another one is is undone.
    panels[4].visible = false;
    panels[3].height = 300.0f;
    snapshot = panels[4];
    panels[4].visible = true;
    EXPECT_TRUE(undo_overlapping_panel_edit(panels, 4, snapshot));
    EXPECT_FALSE(panels[4].visible);
    // A hidden panel's own edits never collide.
    snapshot = panels[4];
    panels[4].width = 900.0f;
    EXPECT_FALSE(undo_overlapping_panel_edit(panels, 4, snapshot));
}

// The menu opened from the top bar and clicked like a person.
class LayoutMenuGui : public WithGui<LayoutReset> {
protected:
    void SetUp() override {
        WithGui::SetUp();
        if (!IsSkipped()) ui.steps(2);
    }
    void open_menu() {
        ui.only_in({});
        ASSERT_TRUE(ui.click("パネル / レイアウト"));
        ui.step();
        ASSERT_TRUE(ui.shows("すべてのパネルを固定")) << ui.all_texts();
        // The panels' titles repeat the rows' names; a person clicks the menu's own rows
        // (the menu is a Dear ImGui popup, its sub-menus are menu windows).
        ui.only_in({"##Popup_", "##Menu_"});
    }
};

TEST_F(LayoutMenuGui, ShowsEveryRow) {
    open_menu();
    for (const char* text : {"解析データ保存先", "DECK A", "DECK B", "操作 / NOW / NEXT", "STREAM MASTER", "MC / MONITOR",
                             "曲一覧 / QUEUE", "固定サイズ", "サイズ", "レイアウト保存", "コンパクト表示", "標準配置へ戻す",
                             "固定を解除：タイトルバーで移動 / 右下で伸縮"})
        EXPECT_TRUE(ui.shows(text)) << text << "\n" << ui.all_texts();
}

TEST_F(LayoutMenuGui, LockAndPanelTicksStampTheLayout) {
    open_menu();
    ASSERT_TRUE(ui.click("すべてのパネルを固定"));
    EXPECT_FALSE(app_->layout.layout_locked);
    ASSERT_TRUE(app_->layout_changed_at);
    ASSERT_TRUE(ui.click("固定サイズ", 2));  // the controls panel's row
    EXPECT_TRUE(panel(*app_, "controls")->locked);
    ASSERT_TRUE(ui.click("DECK B"));
    EXPECT_FALSE(panel(*app_, "deck_b")->visible);
    // Saved 0.8 s after the last change.
    advance(900ms);
    ui.step();
    EXPECT_FALSE(app_->layout_changed_at);
    const LayoutPrefs on_disk = load_layout_prefs_from(saved());
    EXPECT_FALSE(on_disk.layout_locked);
    EXPECT_TRUE(on_disk.panels[2].locked);
    EXPECT_FALSE(on_disk.panels[1].visible);
}

TEST_F(LayoutMenuGui, TickingAHiddenPanelOntoAnotherIsUndone) {
    panel_mut(*app_, "mc").visible = false;
    panel_mut(*app_, "master").height = 300.0f;  // now covers the place of the hidden mc panel
    open_menu();
    ASSERT_TRUE(ui.click("MC / MONITOR"));
    EXPECT_FALSE(panel(*app_, "mc")->visible);
    panel_mut(*app_, "master").height = 95.0f;
    ASSERT_TRUE(ui.click("MC / MONITOR"));
    EXPECT_TRUE(panel(*app_, "mc")->visible);
}

TEST_F(LayoutMenuGui, SizeStepsStopAtTheNeighbour) {
    open_menu();
    ASSERT_TRUE(ui.click("サイズ", 3, true)) << ui.all_texts();  // STREAM MASTER's row
    ui.step();
    ASSERT_TRUE(ui.shows("幅 / 高さ（内容領域）")) << ui.all_texts();
    auto height = ui.find("95", 0, true);
    ASSERT_TRUE(height) << ui.all_texts();
    ui.drag(height->center(), ImVec2(40, 0), 40);
    // 104 is the last height whose window stays clear of MC / MONITOR below it.
    EXPECT_FLOAT_EQ(panel(*app_, "master")->height, 104.0f);
}

TEST_F(LayoutMenuGui, SaveAndTheTwoArrangements) {
    open_menu();
    app_->layout.panels[0].x = 12.0f;
    ASSERT_TRUE(ui.click("レイアウト保存"));
    EXPECT_EQ(load_layout_prefs_from(saved()).panels[0].x, 12.0f);
    ui.step();
    EXPECT_FALSE(ui.shows("すべてのパネルを固定")) << "the menu closed";

    open_menu();
    ASSERT_TRUE(ui.click("コンパクト表示"));
    ASSERT_TRUE(last_.inner_size_request());
    EXPECT_EQ(last_.inner_size_request()->width, 520.0f);
    EXPECT_FALSE(panel(*app_, "deck_a")->visible);
    EXPECT_EQ(load_layout_prefs_from(saved()).panels[2].y, 64.0f);

    open_menu();
    ASSERT_TRUE(ui.click("標準配置へ戻す"));
    EXPECT_EQ(last_.inner_size_request()->width, 960.0f);
    EXPECT_TRUE(panel(*app_, "deck_a")->visible);
    EXPECT_EQ(app_->layout.layout_generation, 2u);
}

TEST_F(LayoutMenuGui, AnalysisCacheFolderGoesBackNextToTheProgram) {
    app_->layout.analysis_cache_dir = "/data/解析 %s ##cache";
    open_menu();
    ASSERT_TRUE(ui.click("解析データ保存先"));
    ui.step();
    EXPECT_TRUE(ui.shows("/data/解析 %s ##cache")) << ui.all_texts();

    // Not while a batch runs: the folder must not change under it.
    auto [tx, rx] = channel<AnalysisResult>();
    app_->analysis_rx.emplace(std::move(rx));
    ui.step();
    EXPECT_TRUE(ui.faded("EXE横のAnalysisCacheに戻す"));
    ui.click("EXE横のAnalysisCacheに戻す");
    EXPECT_EQ(app_->layout.analysis_cache_dir, "/data/解析 %s ##cache");

    app_->analysis_rx.reset();
    app_->layout_changed_at.reset();
    ui.step();
    ASSERT_TRUE(ui.click("EXE横のAnalysisCacheに戻す"));
    EXPECT_FALSE(app_->layout.analysis_cache_dir);
    EXPECT_TRUE(app_->layout_changed_at);
    ui.move_away();
    if (!ui.shows("解析データ保存先")) open_menu();
    ASSERT_TRUE(ui.click("解析データ保存先"));
    ui.step();
    EXPECT_TRUE(ui.shows((dir_ / "AnalysisCache").string())) << ui.all_texts();
}

TEST_F(LayoutMenuGui, FolderPickerOpensAtTheFolderInUse) {
    // A folder name a shell would read as commands reaches the picker as it is.
    const std::string odd = (dir_ / "cache $(touch pwned); `id` 'q' \"d\"").string();
    app_->layout.analysis_cache_dir = odd;
    open_menu();
    ASSERT_TRUE(ui.click("解析データ保存先"));
    ui.step();

    // Cancelled: nothing changes.
    app_->layout_changed_at.reset();
    ASSERT_TRUE(ui.click("フォルダーを選択…")) << ui.all_texts();
    ASSERT_EQ(dialogs_->calls.size(), 1u);
    EXPECT_EQ(dialogs_->calls[0].kind, "choose_folder");
    EXPECT_EQ(dialogs_->calls[0].start_folder, odd);
    EXPECT_EQ(app_->layout.analysis_cache_dir, odd);
    EXPECT_FALSE(app_->layout_changed_at);
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

    // Chosen: the new folder is stored and the layout stamped.
    dialogs_->path_answers.push_back("/data/解析キャッシュ");
    ui.move_away();
    if (!ui.shows("フォルダーを選択…")) {
        if (!ui.shows("解析データ保存先")) open_menu();
        ASSERT_TRUE(ui.click("解析データ保存先"));
        ui.step();
    }
    ASSERT_TRUE(ui.click("フォルダーを選択…"));
    EXPECT_EQ(app_->layout.analysis_cache_dir, "/data/解析キャッシュ");
    EXPECT_TRUE(app_->layout_changed_at);

    // Not while a batch runs.
    auto [tx, rx] = channel<AnalysisResult>();
    app_->analysis_rx.emplace(std::move(rx));
    choose_analysis_cache_folder(app_->layout_state(), app_->analysis(), app_->platform);
    EXPECT_EQ(dialogs_->calls.size(), 2u);
}

}  // namespace
}  // namespace qv::testing
