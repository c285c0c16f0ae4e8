// The panel windows driven headless the way an operator uses them: pressing, dragging and
// releasing the pointer over title bars, grips and buttons, frame by frame.
#include "app/shell/panel_windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/layout_ui/panel_geometry.h"
#include "app/support/app_fixture.h"

namespace qv::testing {
namespace {

class PanelWindows : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        app_->layout.layout_locked = false;
        frame();
    }

    PanelPref& panel(const std::string& key) {
        for (auto& p : app_->layout.panels)
            if (p.key == key) return p;
        throw std::runtime_error("no panel " + key);
    }
    static ImGuiWindow* window(const std::string& key, std::uint64_t generation = 0) {
        return ImGui::FindWindowByName(("###panel/" + key + "/" + std::to_string(generation)).c_str());
    }
    static bool shown(ImGuiWindow* w) { return w && w->Active; }
    static bool has_grip(const std::string& key) {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && w->RootWindow == window(key) && std::string(w->Name).find("/grip_") != std::string::npos)
                return true;
        return false;
    }

    // Press at `from`, move in `steps` even steps to `to`, release there.
    void drag(ImVec2 from, ImVec2 to, int steps) {
        frame_with_pointer(from, false);
        frame_with_pointer(from, true);
        for (int k = 1; k <= steps; ++k) {
            const float t = static_cast<float>(k) / static_cast<float>(steps);
            frame_with_pointer(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t), true);
        }
        frame_with_pointer(to, false);
        frame_with_pointer(ImVec2(-1000, -1000), false);
    }
    void click(ImVec2 at) {
        frame_with_pointer(at, false);
        frame_with_pointer(at, true);
        frame_with_pointer(at, false);
        frame_with_pointer(ImVec2(-1000, -1000), false);
    }
    // The middle of a panel's resize grip (the bottom-right corner of its content area).
    ImVec2 grip(const std::string& key) {
        const PanelPref& p = panel(key);
        return ImVec2(p.x + 7 + p.width - 8, p.y + 28 + 11 + p.height - 8);
    }
    // The collapse arrow and the close button in the title bar.
    ImVec2 fold_button(const std::string& key) { return ImVec2(panel(key).x + 13, panel(key).y + 14); }
    ImVec2 close_button(const std::string& key) {
        const PanelPref& p = panel(key);
        return ImVec2(p.x + p.width + 14 - 13, p.y + 14);
    }
};

TEST_F(PanelWindows, WindowsMatchTheirRecordsExactly) {
    app_->layout_changed_at.reset();
    frame();
    for (const auto& p : app_->layout.panels) {
        ImGuiWindow* w = window(p.key);
        ASSERT_TRUE(shown(w)) << p.key;
        EXPECT_EQ(w->Pos.x, p.x) << p.key;
        EXPECT_EQ(w->Pos.y, p.y) << p.key;
        // The outer rectangle on screen is the one the overlap rule works with.
        const OuterRect r = panel_outer_rect(p);
        EXPECT_FLOAT_EQ(w->Size.x, r.x1 - r.x0) << p.key;
        EXPECT_FLOAT_EQ(w->Size.y, r.y1 - r.y0) << p.key;
    }
    EXPECT_STREQ(window("deck_a")->Name, "DECK A###panel/deck_a/0");
    EXPECT_FALSE(app_->layout_changed_at);
}

TEST_F(PanelWindows, TheWholeTallTitleBarMovesThePanel) {
    // DECK A's title bar runs from y 42 to 70; a press at 66 lies below what the toolkit's own
    // style would call a title bar.
    drag(ImVec2(100, 66), ImVec2(100, 56), 10);
    EXPECT_FLOAT_EQ(panel("deck_a").y, 32.0f);
    // Just under it the press is on the body: no move.
    drag(ImVec2(100, 32 + 30), ImVec2(100, 40), 10);
    EXPECT_FLOAT_EQ(panel("deck_a").y, 32.0f);
}

TEST_F(PanelWindows, DraggedOntoItsNeighbourItStopsAtTheLastPlaceWhereItDidNotTouch) {
    // DECK A's right edge is at 8 + 450 + 14 = 472, DECK B starts at 490: 17 points of room.
    app_->layout_changed_at.reset();
    drag(ImVec2(100, 55), ImVec2(160, 55), 60);
    EXPECT_FLOAT_EQ(panel("deck_a").x, 25.0f);
    EXPECT_FLOAT_EQ(panel("deck_a").y, 42.0f);
    EXPECT_EQ(window("deck_a")->Pos.x, 25.0f);
    EXPECT_TRUE(app_->layout_changed_at) << "the drag goes on being stamped";

    // Back the other way it follows the pointer again.
    drag(ImVec2(100, 55), ImVec2(60, 35), 20);
    EXPECT_FLOAT_EQ(panel("deck_a").x, -15.0f);
    EXPECT_FLOAT_EQ(panel("deck_a").y, 22.0f);
}

TEST_F(PanelWindows, APanelMayLiePartlyOutsideTheWindow) {
    drag(ImVec2(100, 55), ImVec2(-100, 20), 10);
    EXPECT_FLOAT_EQ(panel("deck_a").x, -192.0f);
    EXPECT_FLOAT_EQ(panel("deck_a").y, 7.0f);
    frame();
    EXPECT_EQ(window("deck_a")->Pos.x, -192.0f);
}

TEST_F(PanelWindows, APressOnTheBodyDoesNotMoveThePanel) {
    const PanelPref before = panel("deck_a");
    drag(ImVec2(60, 150), ImVec2(30, 400), 10);  // on the card, not the title bar
    EXPECT_EQ(panel("deck_a"), before);
    EXPECT_EQ(window("deck_a")->Pos.x, before.x);
}

TEST_F(PanelWindows, TheGripStopsAtTheNeighbour) {
    // Width may grow while 8 + width + 14 stays below DECK B's 490.
    app_->layout_changed_at.reset();
    drag(grip("deck_a"), ImVec2(grip("deck_a").x + 80, grip("deck_a").y), 80);
    EXPECT_FLOAT_EQ(panel("deck_a").width, 467.0f);
    EXPECT_FLOAT_EQ(panel("deck_a").height, 205.0f);
    EXPECT_TRUE(app_->layout_changed_at);
    // Downwards the controls panel (y 305) stops it: 42 + height + 50 < 305.
    drag(grip("deck_a"), ImVec2(grip("deck_a").x, grip("deck_a").y + 60), 60);
    EXPECT_FLOAT_EQ(panel("deck_a").height, 212.0f);
    frame();
    EXPECT_FLOAT_EQ(window("deck_a")->Size.x, 467.0f + 14.0f);
    EXPECT_TRUE(has_grip("deck_a"));
}

TEST_F(PanelWindows, TheGripStopsAtTheSizeLimits) {
    app_->layout.panels = {app_->layout.panels[0]};  // DECK A alone, in a screen that holds its largest size
    ImGui::GetIO().DisplaySize = ImVec2(2400, 1600);
    frame();
    drag(grip("deck_a"), ImVec2(-2000, -2000), 20);
    EXPECT_FLOAT_EQ(panel("deck_a").width, 240.0f);
    EXPECT_FLOAT_EQ(panel("deck_a").height, 55.0f);
    drag(grip("deck_a"), ImVec2(4000, 3000), 40);
    EXPECT_FLOAT_EQ(panel("deck_a").width, 1800.0f);
    EXPECT_FLOAT_EQ(panel("deck_a").height, 1200.0f);
}

TEST_F(PanelWindows, ALockedPanelCannotMoveOrResizeButFolds) {
    for (bool whole_layout : {true, false}) {
        SCOPED_TRACE(whole_layout ? "layout locked" : "panel locked");
        create_app();
        app_->layout.layout_locked = whole_layout;
        panel("deck_a").locked = !whole_layout;
        frame();
        const PanelPref before = panel("deck_a");
        drag(ImVec2(100, 55), ImVec2(60, 200), 10);
        drag(grip("deck_a"), ImVec2(grip("deck_a").x - 100, grip("deck_a").y - 100), 10);
        EXPECT_EQ(panel("deck_a"), before);
        EXPECT_FALSE(has_grip("deck_a"));

        app_->layout_changed_at.reset();
        click(fold_button("deck_a"));
        EXPECT_TRUE(panel("deck_a").collapsed);
        EXPECT_TRUE(window("deck_a")->Collapsed);
        EXPECT_TRUE(app_->layout_changed_at);
        EXPECT_FLOAT_EQ(window("deck_a")->Size.y, 28.0f);
        click(fold_button("deck_a"));
        EXPECT_FALSE(panel("deck_a").collapsed);
    }
}

TEST_F(PanelWindows, ALockedPanelAtAFractionalPlaceIsNotStampedEveryFrame) {
    app_->layout.layout_locked = true;
    panel("deck_a").x = 10.7f;
    panel("deck_a").y = 42.6f;
    app_->layout_changed_at.reset();
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_FALSE(app_->layout_changed_at);
    EXPECT_FLOAT_EQ(panel("deck_a").x, 10.7f);
}

TEST_F(PanelWindows, TheCloseButtonHidesAndStamps) {
    app_->layout_changed_at.reset();
    click(close_button("deck_b"));
    EXPECT_FALSE(panel("deck_b").visible);
    EXPECT_TRUE(app_->layout_changed_at);
    frame();
    EXPECT_FALSE(shown(window("deck_b")));
    // A hidden panel no longer stands in the way.
    drag(ImVec2(100, 55), ImVec2(200, 55), 10);
    EXPECT_FLOAT_EQ(panel("deck_a").x, 108.0f);
    // Shown again (the layout menu does this), it comes back where it was.
    panel("deck_b").visible = true;
    panel("deck_a").x = 8.0f;
    frame();
    frame();
    EXPECT_TRUE(shown(window("deck_b")));
    EXPECT_EQ(window("deck_b")->Pos.x, 490.0f);
}

TEST_F(PanelWindows, AnUnfoldThatWouldTouchANeighbourIsUndone) {
    // DECK A folded; the controls panel moved up into the room its body would take.
    click(fold_button("deck_a"));
    ASSERT_TRUE(panel("deck_a").collapsed);
    panel("controls").y = 100.0f;
    frame();
    click(fold_button("deck_a"));
    frame();
    EXPECT_TRUE(panel("deck_a").collapsed);
    EXPECT_TRUE(window("deck_a")->Collapsed);
}

TEST_F(PanelWindows, ANewGenerationMakesNewWindowsFromTheRecords) {
    drag(ImVec2(100, 55), ImVec2(110, 55), 2);
    panel("deck_b").collapsed = true;  // the toolkit remembers DECK B unfolded: no effect
    frame();
    EXPECT_FALSE(panel("deck_b").collapsed);

    panel("deck_b").collapsed = true;
    app_->layout.layout_generation = 1;
    frame();
    EXPECT_FALSE(shown(window("deck_b", 0)));
    ASSERT_TRUE(shown(window("deck_b", 1)));
    EXPECT_TRUE(window("deck_b", 1)->Collapsed);
    EXPECT_TRUE(panel("deck_b").collapsed);
    EXPECT_EQ(window("deck_a", 1)->Pos.x, panel("deck_a").x);
}

TEST(PanelWindowReport, RefusedChangesKeepTheRecord) {
    LayoutPrefs layout = default_layout_prefs();
    layout.layout_locked = false;
    const PanelPref a = layout.panels[0];
    auto report = [&](float x0, float y0, float dx = 0, float dy = 0, bool folded = false) {
        PanelWindowReport r;
        r.x0 = x0;
        r.y0 = y0;
        r.x1 = x0 + a.width + 14;
        r.y1 = y0 + (folded ? 28 : a.height + 50);
        r.dx = dx;
        r.dy = dy;
        r.folded = folded;
        return r;
    };
    // Moved into DECK B: not stored, but counted as a change.
    EXPECT_TRUE(apply_panel_window_report(layout, 0, report(30, 42)));
    EXPECT_EQ(layout.panels[0], a);
    // A neighbour at a place that is not a number is apart.
    layout.panels[1].x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(apply_panel_window_report(layout, 0, report(30, 42)));
    EXPECT_FLOAT_EQ(layout.panels[0].x, 30.0f);
    // A resize request while folded does nothing; a sub-point wobble is no change.
    layout.panels[0] = a;
    EXPECT_TRUE(apply_panel_window_report(layout, 0, report(8, 42, 20, 20, true)));
    EXPECT_TRUE(layout.panels[0].collapsed);
    EXPECT_FLOAT_EQ(layout.panels[0].width, a.width);
    layout.panels[0] = a;
    EXPECT_FALSE(apply_panel_window_report(layout, 0, report(8.4f, 41.6f)));
}

}  // namespace
}  // namespace qv::testing
