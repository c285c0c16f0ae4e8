/*
 * Draws a button with a painted face and a segmented level meter straight into the current
 * window's draw list. For the button, a gradient is first built as a free-standing mesh with its
 * own indices from zero, then copied into the draw list with the indices shifted. The meter turns
 * one linear level into a lit length for the bar and, separately, into text for the figure.
 * Nothing is kept between frames, so the drawing functions need a current ImGui window on each
 * call.
 */
#include "app/ui/skin_widgets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/ui/text_widgets.h"

namespace qv {

// Fewer than two stops give an empty mesh, which `add_mesh` skips. Stops are used in the order
// given, so `t` must rise for the bands to run downwards without overlapping. Neighbouring bands
// repeat the vertices of their shared edge: the second band starts at vertex 4 and its triangles
// are 4, 5, 6 and 4, 6, 7.
GradientMesh build_gradient_mesh(ImVec2 min, ImVec2 max, const GradientStop* stops, std::size_t count,
                                 ImVec2 white_uv) {
    GradientMesh mesh;
    if (count < 2) return mesh;
    mesh.vertices.reserve((count - 1) * 4);
    mesh.indices.reserve((count - 1) * 6);
    const float height = max.y - min.y;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const float y0 = min.y + stops[i].t * height;
        const float y1 = min.y + stops[i + 1].t * height;
        const auto v = static_cast<ImDrawIdx>(mesh.vertices.size());
        mesh.vertices.push_back({ImVec2(min.x, y0), white_uv, stops[i].color});
        mesh.vertices.push_back({ImVec2(max.x, y0), white_uv, stops[i].color});
        mesh.vertices.push_back({ImVec2(max.x, y1), white_uv, stops[i + 1].color});
        mesh.vertices.push_back({ImVec2(min.x, y1), white_uv, stops[i + 1].color});
        for (ImDrawIdx k : {ImDrawIdx(0), ImDrawIdx(1), ImDrawIdx(2), ImDrawIdx(0), ImDrawIdx(2), ImDrawIdx(3)})
            mesh.indices.push_back(static_cast<ImDrawIdx>(v + k));
    }
    return mesh;
}

void add_mesh(ImDrawList* dl, const GradientMesh& mesh) {
    if (mesh.vertices.empty()) return;
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    dl->PrimReserve(static_cast<int>(mesh.indices.size()), static_cast<int>(mesh.vertices.size()));
    // Read after PrimReserve, which may start a new vertex offset and reset the current index when
    // 16-bit indices would run out. With a base of 100, mesh index 5 becomes 105. The loops below
    // must write exactly the reserved counts.
    const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
    for (const auto& v : mesh.vertices) {
        dl->_VtxWritePtr->pos = v.pos;
        dl->_VtxWritePtr->uv = uv;
        dl->_VtxWritePtr->col = v.col;
        ++dl->_VtxWritePtr;
    }
    for (ImDrawIdx i : mesh.indices) *dl->_IdxWritePtr++ = static_cast<ImDrawIdx>(base + i);
    dl->_VtxCurrentIdx += static_cast<unsigned int>(mesh.vertices.size());
}

ButtonResponse skinned_button(const char* label, ImVec2 size) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The skin goes into a layer beneath the button so that the button's text ends up on top.
    ImDrawListSplitter splitter;
    // The face needs the button's rectangle, known only once ImGui has laid it out. So the button
    // is submitted first into channel 1 and the face afterwards into channel 0, which Merge puts
    // underneath.
    splitter.Split(dl, 2);
    splitter.SetCurrentChannel(dl, 1);

    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ButtonResponse r;
    r.clicked = ImGui::Button(label, size);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    r.min = ImGui::GetItemRectMin();
    r.max = ImGui::GetItemRectMax();
    r.hovered = ImGui::IsItemHovered();
    // An item can also be active through the keyboard; the mouse test limits this to the pointer.
    r.held = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);

    splitter.SetCurrentChannel(dl, 0);
    const bool pressed = r.held;
    dl->AddRectFilled(ImVec2(r.min.x, r.min.y + 2), ImVec2(r.max.x, r.max.y + 2), IM_COL32(0, 0, 0, 190), 4.0f);
    // The stops at 0.46 and 0.5 lie close together to give a hard step across the middle: on a
    // 25-point face that band is one point high.
    const GradientStop light[] = {{0.0f, IM_COL32(86, 86, 86, 255)},
                                  {0.46f, IM_COL32(45, 45, 45, 255)},
                                  {0.5f, IM_COL32(16, 16, 16, 255)},
                                  {1.0f, IM_COL32(30, 30, 30, 255)}};
    const GradientStop dark[] = {{0.0f, IM_COL32(22, 22, 22, 255)},
                                 {0.46f, IM_COL32(15, 15, 15, 255)},
                                 {0.5f, IM_COL32(9, 9, 9, 255)},
                                 {1.0f, IM_COL32(20, 20, 20, 255)}};
    add_mesh(dl, build_gradient_mesh(ImVec2(r.min.x + 1, r.min.y + 1), ImVec2(r.max.x - 1, r.max.y - 1),
                                     pressed ? dark : light, 4));
    // ImGui strokes on the path through pixel centres; half a point in keeps the line inside the edge.
    dl->AddRect(ImVec2(r.min.x + 0.5f, r.min.y + 0.5f), ImVec2(r.max.x - 0.5f, r.max.y - 0.5f),
                IM_COL32(8, 8, 8, 255), 3.0f, 0, 1.0f);
    dl->AddLine(ImVec2(r.min.x + 3, r.min.y + 1.5f), ImVec2(r.max.x - 3, r.min.y + 1.5f),
                pressed ? IM_COL32(45, 45, 45, 255) : IM_COL32(125, 125, 125, 255), 1.0f);
    splitter.Merge(dl);

    // Drawn after the merge, so the outline lies over the finished button.
    if (r.hovered)
        dl->AddRect(ImVec2(r.min.x + 0.5f, r.min.y + 0.5f), ImVec2(r.max.x - 0.5f, r.max.y - 0.5f),
                    IM_COL32(145, 145, 145, 255), 3.0f, 0, 1.0f);
    return r;
}

float meter_lit(float level) {
    // Silence, and a level that is not a number, light nothing.
    if (!(level > 0.000001f)) return 0.0f;
    const float db = 20.0f * std::log10(std::max(level, 0.000001f));
    // A level of 0.1 is -20 dB, giving 40 / 60 * 32 = 21.3 segments. Levels above 1 stop at 32,
    // and those under 0.001 (-60 dB) light nothing though `meter_db_text` still shows their
    // figure.
    return std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f) * 32.0f;
}

std::string meter_db_text(float level) {
    if (!(level > 0.000001f)) return "−∞";  // minus sign and infinity, not ASCII
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", 20.0 * std::log10(static_cast<double>(level)));
    return buf;
}

// Each segment spans 1.875 dB, so yellow begins at -15 dB (segment 24) and red at about -5.6 dB
// (segment 29).
ImU32 meter_segment_color(int segment, bool lit) {
    if (segment < 24) return lit ? IM_COL32(60, 220, 105, 255) : IM_COL32(30, 57, 43, 255);
    if (segment < 29) return lit ? IM_COL32(245, 210, 55, 255) : IM_COL32(68, 61, 29, 255);
    return lit ? IM_COL32(250, 65, 45, 255) : IM_COL32(72, 35, 31, 255);
}

void draw_level_meter(const char* label, float level) {
    small_text_raw(label);
    ImGui::SameLine();
    const float avail = ImGui::GetContentRegionAvail().x;
    // Leaves 40 points for the dB figure; in a narrow row the bar keeps 30 and the figure moves
    // right.
    const float width = std::max(avail - 40.0f, 30.0f);
    const float height = 8.0f;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // The bar sits on the text's centre line.
    const float text_h = ImGui::GetTextLineHeight();
    const ImVec2 top(start.x, start.y + std::max(0.0f, (text_h - height) * 0.5f));
    ImGui::Dummy(ImVec2(width, std::max(height, text_h)));  // senses hovering only
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float lit = meter_lit(level);
    // A 320-point bar has segments 8 wide every 10. At 96 points or less the one-point minimum
    // applies and the gaps shrink.
    const float seg_w = std::max(width / 32.0f - 2.0f, 1.0f);
    for (int i = 0; i < 32; ++i) {
        const float x = top.x + width * static_cast<float>(i) / 32.0f;
        dl->AddRectFilled(ImVec2(x, top.y), ImVec2(x + seg_w, top.y + height),
                          meter_segment_color(i, lit > static_cast<float>(i)));
    }
    ImGui::SameLine();
    small_text_raw(meter_db_text(level));
}

}  // namespace qv
