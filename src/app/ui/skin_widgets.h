#pragma once
// The program's own button face and its vertical gradient fill, and the level meter row.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

namespace qv {

struct GradientStop {
    float t;      // 0 = top edge, 1 = bottom edge
    ImU32 color;  // premultiplied RGBA as the draw lists take it
};

struct GradientMesh {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
};

// n stops give n - 1 bands of four vertices and two triangles. Every vertex samples `white_uv`
// (the atlas's white pixel), so it shows exactly its stop colour.
GradientMesh build_gradient_mesh(ImVec2 min, ImVec2 max, const GradientStop* stops, std::size_t count,
                                 ImVec2 white_uv = ImVec2(0, 0));

// Appends a mesh built with the draw list's own white-pixel coordinates.
void add_mesh(ImDrawList* draw_list, const GradientMesh& mesh);

struct ButtonResponse {
    ImVec2 min, max;
    bool hovered = false;
    bool held = false;  // the pointer is held down on the button
    bool clicked = false;
};

// A toolkit button drawn with a transparent fill over the skin face. Disable it with
// ImGui::BeginDisabled: the text greys, the face stays.
ButtonResponse skinned_button(const char* label, ImVec2 size = ImVec2(0, 0));

// Meter math: how much of the 32 segments a linear peak lights, and its dB figure as shown.
float meter_lit(float level);
std::string meter_db_text(float level);
ImU32 meter_segment_color(int segment, bool lit);

// One meter row in the current line: label, a 32-segment bar from -60 dB to 0 dB, the dB figure.
void draw_level_meter(const char* label, float level);

}  // namespace qv
