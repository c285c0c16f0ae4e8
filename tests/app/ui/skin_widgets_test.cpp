/*
 * Checks the gradient mesh, the skinned button and the level meter by exact colours, positions and
 * texts, without opening a window. Tests that draw go through a fixture that runs a whole Dear
 * ImGui frame and hands back the draw list, which stays valid only until the next frame begins.
 * Pointer tests draw once to learn the button's rectangle, then aim the mouse at it in later
 * frames; the context carries the press from frame to frame, so the order of those frames matters.
 * The mesh, the lit count, the decibel text and the segment colours are tested by plain calls,
 * with no context.
 */
#include "app/ui/skin_widgets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

namespace qv {
namespace {

// A Dear ImGui context with no window and no GL: frames are built and their draw lists read back.
class HeadlessGui : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // With a file name here, window settings would be saved to disk and could carry over into
        // a later run.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Called for its side effect: it builds the font atlas, which NewFrame needs and no
        // renderer does here. The pixels are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(ctx_); }

    // Draws `body` in a window at a fixed place and returns that window's draw list of the frame.
    template <typename Body>
    const ImDrawList* frame(Body body, ImVec2 mouse = ImVec2(-1, -1), bool mouse_down = false) {
        ImGuiIO& io = ImGui::GetIO();
        // Input has to be set before NewFrame, which works out presses and releases by comparing
        // it with the previous frame. The default position (-1, -1) lies outside the window, which
        // starts at (10, 10).
        io.MousePos = mouse;
        io.MouseDown[0] = mouse_down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::Render();
        const ImDrawData* dd = ImGui::GetDrawData();
        // A child window has a draw list of its own, so the list is picked by the name of its
        // window.
        for (int i = 0; i < dd->CmdListsCount; ++i)
            if (std::string(dd->CmdLists[i]->_OwnerName ? dd->CmdLists[i]->_OwnerName : "") == "w")
                return dd->CmdLists[i];
        return nullptr;
    }

    // A set drops order and number, so callers can only ask whether some vertex of the frame had a
    // colour.
    static std::set<ImU32> colours(const ImDrawList* dl) {
        std::set<ImU32> out;
        for (const auto& v : dl->VtxBuffer) out.insert(v.col);
        return out;
    }

    ImGuiContext* ctx_ = nullptr;
};

// Each pair of neighbouring stops makes one band of 4 vertices and 6 indices: 2 stops give 4 and
// 6, 5 stops give 16 and 24. Corners go clockwise from the top left, so vertex 1 has the upper
// stop's colour and vertex 3 the lower one's.
TEST(GradientMesh, BandsVerticesAndIndices) {
    const GradientStop two[] = {{0.0f, IM_COL32(1, 2, 3, 255)}, {1.0f, IM_COL32(4, 5, 6, 255)}};
    auto m = build_gradient_mesh(ImVec2(10, 20), ImVec2(110, 70), two, 2);
    ASSERT_EQ(m.vertices.size(), 4u);
    ASSERT_EQ(m.indices.size(), 6u);
    EXPECT_EQ(m.indices, (std::vector<ImDrawIdx>{0, 1, 2, 0, 2, 3}));
    EXPECT_FLOAT_EQ(m.vertices[0].pos.x, 10);
    EXPECT_FLOAT_EQ(m.vertices[0].pos.y, 20);
    EXPECT_FLOAT_EQ(m.vertices[2].pos.x, 110);
    EXPECT_FLOAT_EQ(m.vertices[2].pos.y, 70);
    EXPECT_EQ(m.vertices[1].col, IM_COL32(1, 2, 3, 255));
    EXPECT_EQ(m.vertices[3].col, IM_COL32(4, 5, 6, 255));

    const GradientStop five[] = {{0.0f, 1}, {0.25f, 2}, {0.5f, 3}, {0.75f, 4}, {1.0f, 5}};
    m = build_gradient_mesh(ImVec2(0, 0), ImVec2(10, 100), five, 5, ImVec2(0.5f, 0.25f));
    ASSERT_EQ(m.vertices.size(), 16u);
    ASSERT_EQ(m.indices.size(), 24u);
    // The third band runs from 50 to 75 and its triangles index its own four vertices.
    EXPECT_FLOAT_EQ(m.vertices[8].pos.y, 50);
    // Two bands come before the third, so its vertices start at 2 * 4 = 8 and its indices at 2 * 6
    // = 12. Vertex 10 is its bottom right corner, at 0.75 * 100.
    EXPECT_FLOAT_EQ(m.vertices[10].pos.y, 75);
    EXPECT_EQ(m.indices[12], 8);
    EXPECT_EQ(m.indices[17], 11);
    for (const auto& v : m.vertices) {
        EXPECT_FLOAT_EQ(v.uv.x, 0.5f);
        EXPECT_FLOAT_EQ(v.uv.y, 0.25f);
    }
    // A single stop has no neighbour to form a band with.
    EXPECT_TRUE(build_gradient_mesh(ImVec2(0, 0), ImVec2(1, 1), five, 1).vertices.empty());
}

TEST_F(HeadlessGui, SkinnedButtonFaceFollowsPointer) {
    ButtonResponse r;
    // Every frame overwrites `r`, so a response must be checked before the next frame is drawn.
    auto draw = [&] { r = skinned_button("START", ImVec2(120, 30)); };
    // Place it once to learn where it lies.
    frame(draw);
    const ImVec2 inside((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
    const ImU32 light_top = IM_COL32(86, 86, 86, 255), dark_top = IM_COL32(22, 22, 22, 255);
    const ImU32 highlight = IM_COL32(125, 125, 125, 255), highlight_pressed = IM_COL32(45, 45, 45, 255);
    const ImU32 hover = IM_COL32(145, 145, 145, 255), shadow = IM_COL32(0, 0, 0, 190);

    auto idle = colours(frame(draw));
    EXPECT_TRUE(idle.count(light_top));
    EXPECT_TRUE(idle.count(highlight));
    EXPECT_TRUE(idle.count(shadow));
    EXPECT_TRUE(idle.count(IM_COL32(8, 8, 8, 255)));
    EXPECT_FALSE(idle.count(hover));
    EXPECT_FALSE(r.hovered);

    auto hovered = colours(frame(draw, inside));
    EXPECT_TRUE(r.hovered);
    EXPECT_TRUE(hovered.count(hover));
    EXPECT_TRUE(hovered.count(light_top));

    auto held = colours(frame(draw, inside, true));
    frame(draw, inside, true);
    // The press begins in the first of three frames with the mouse down; the colours checked are
    // those of the third.
    held = colours(frame(draw, inside, true));
    EXPECT_TRUE(r.held);
    EXPECT_TRUE(held.count(dark_top));
    EXPECT_TRUE(held.count(highlight_pressed));
    EXPECT_FALSE(held.count(light_top));

    // The click is reported in the frame where the mouse button comes up over the widget.
    frame(draw, inside, false);
    EXPECT_TRUE(r.clicked);
    auto released = colours(frame(draw, inside));
    EXPECT_TRUE(released.count(light_top));
}

TEST_F(HeadlessGui, SkinDrawsBeneathTheButtonText) {
    const ImDrawList* dl = frame([] { skinned_button("START", ImVec2(120, 30)); });
    // Draw order is the index order (layers share one vertex buffer): the face must be drawn
    // before the first glyph of the text.
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    int first_face = -1, first_text = -1;
    // Keeps the first index that uses each colour; -1 means not seen yet.
    for (int i = 0; i < dl->IdxBuffer.Size; ++i) {
        const ImU32 c = dl->VtxBuffer[dl->IdxBuffer[i]].col;
        if (first_face < 0 && c == IM_COL32(86, 86, 86, 255)) first_face = i;
        if (first_text < 0 && c == text) first_text = i;
    }
    ASSERT_GE(first_face, 0);
    ASSERT_GE(first_text, 0);
    EXPECT_LT(first_face, first_text);
}

TEST_F(HeadlessGui, DisabledButtonKeepsItsFaceAndIgnoresClicks) {
    ButtonResponse r;
    auto draw = [&] {
        ImGui::BeginDisabled(true);
        r = skinned_button("STOP", ImVec2(120, 30));
        ImGui::EndDisabled();
    };
    frame(draw);
    const ImVec2 inside((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
    frame(draw, inside, true);
    auto held = colours(frame(draw, inside, true));
    frame(draw, inside, false);
    EXPECT_FALSE(r.clicked);
    // BeginDisabled lowers the style's alpha, so finding these colours at full alpha shows that
    // the face is not faded.
    EXPECT_TRUE(held.count(IM_COL32(86, 86, 86, 255)));
    EXPECT_TRUE(held.count(IM_COL32(125, 125, 125, 255)));
}

TEST(LevelMeter, LitSegmentsAndText) {
    struct Case {
        float level;
        float lit;
        const char* text;
    };
    // Levels are linear and the bar spans 60 dB: 0.1 is -20 dB, which lights 32 * (1 - 20/60) =
    // 21.3333 segments. Outside that span the bar stops at 0 or 32 while the text goes on, as
    // 0.0005 gives "-66" and 2.0 gives "6". "−∞" has a true minus sign, the numbers an ASCII
    // hyphen.
    const Case cases[] = {
        {0.0f, 0.0f, "−∞"},        {0.000001f, 0.0f, "−∞"},  {1.0f, 32.0f, "0"},  {2.0f, 32.0f, "6"},
        {0.99f, 31.9534f, "-0"},   {0.0005f, 0.0f, "-66"},   {0.1f, 21.3333f, "-20"},
        {0.001f, 0.0f, "-60"},     {-0.5f, 0.0f, "−∞"},
        // A level that is not a number is silence, not "nan".
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, "−∞"},
        {-std::numeric_limits<float>::quiet_NaN(), 0.0f, "−∞"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_NEAR(meter_lit(c.level), c.lit, 0.001f);
        EXPECT_EQ(meter_db_text(c.level), c.text);
    }
}

TEST(LevelMeter, SegmentColours) {
    // 0.1 lights 0..21, so 21 is lit green and 22 is dark green; the bands change at 24 and 29.
    const float lit = meter_lit(0.1f);
    // A partly reached segment is lit whole: 21.33 is above 21 but not above 22.
    EXPECT_EQ(meter_segment_color(21, lit > 21), IM_COL32(60, 220, 105, 255));
    EXPECT_EQ(meter_segment_color(22, lit > 22), IM_COL32(30, 57, 43, 255));
    EXPECT_EQ(meter_segment_color(23, true), IM_COL32(60, 220, 105, 255));
    EXPECT_EQ(meter_segment_color(24, true), IM_COL32(245, 210, 55, 255));
    EXPECT_EQ(meter_segment_color(28, false), IM_COL32(68, 61, 29, 255));
    EXPECT_EQ(meter_segment_color(29, true), IM_COL32(250, 65, 45, 255));
    EXPECT_EQ(meter_segment_color(31, false), IM_COL32(72, 35, 31, 255));
}

TEST_F(HeadlessGui, MeterRowDrawsThirtyTwoSegmentsWithAMinimumBar) {
    auto count_segments = [](const ImDrawList* dl, float* left, float* right) {
        int n = 0;
        *left = 1e9f;
        *right = -1e9f;
        // Other vertices are stepped over one at a time until a segment colour turns up; a segment
        // is then skipped whole. Corners 0 and 2 are opposite, so they give its left and right
        // edges.
        for (int i = 0; i + 3 < dl->VtxBuffer.Size; ++i) {
            ImU32 c = dl->VtxBuffer[i].col;
            bool seg = false;
            for (int s = 0; s < 32; ++s)
                if (c == meter_segment_color(s, true) || c == meter_segment_color(s, false)) seg = true;
            if (!seg) continue;
            ++n;
            *left = std::min(*left, dl->VtxBuffer[i].pos.x);
            *right = std::max(*right, dl->VtxBuffer[i + 2].pos.x);
            i += 3;  // one filled rectangle is four vertices
        }
        return n;
    };
    float l = 0, r = 0;
    EXPECT_EQ(count_segments(frame([] { draw_level_meter("L", 0.5f); }), &l, &r), 32);
    EXPECT_GT(r - l, 200.0f);
    // In a sliver of a column the bar keeps 30 points.
    const ImDrawList* narrow = frame([] {
        ImGui::BeginChild("narrow", ImVec2(30, 40));
        draw_level_meter("MIC", 0.5f);
        ImGui::EndChild();
    });
    (void)narrow;
    // The meter went into the child's own draw list, so all lists of the frame are searched and
    // exactly one must hold the 32 segments.
    const ImDrawData* dd = ImGui::GetDrawData();
    int found = 0;
    for (int i = 0; i < dd->CmdListsCount; ++i) {
        int n = count_segments(dd->CmdLists[i], &l, &r);
        if (n == 32) {
            ++found;
            EXPECT_NEAR(r - l, 30.0f, 1.0f);
        }
    }
    EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace qv
