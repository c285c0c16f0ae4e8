// The STREAM MASTER panel: stream state, CONNECT / DISCONNECT, master level and output meters.

#include <imgui.h>

#include "app/app_state.h"
#include "app/controls/control_panel.h"
#include "app/shell/skin_widgets.h"
#include "app/stream_window/stream_actions.h"
#include "app/shell/text_widgets.h"
#include "common/float_math.h"

namespace qv {
namespace {

void connect_button(WrapRow& row, AppState& app) {
    // DISCONNECT shows from the moment of CONNECT, also while the thread still connects.
    const char* label = app.stream_connection ? "DISCONNECT / 配信終了###connect" : "CONNECT / 配信開始###connect";
    row.place(button_width(label));
    if (skinned_button(label).clicked) connect_button_clicked(app, app, app);
}

void meter_channel_labels(const float peaks[2]) {
    if (!ImGui::BeginTable("##output_meters", 2, ImGuiTableFlags_SizingStretchSame)) return;
    ImGui::TableNextColumn();
    draw_level_meter("L", peaks[0]);
    ImGui::TableNextColumn();
    draw_level_meter("R", peaks[1]);
    ImGui::EndTable();
}

}  // namespace

void draw_stream_master_panel(AppState& app) {
    // The status may be a server's reply or a system error: shown as it is.
    text_raw("配信：" + app.stream_status);
    WrapRow row;
    connect_button(row, app);
    app.master_level = nan_clamp(app.master_level, 0.0f, 1.0f);
    ImGui::SetNextItemWidth(kSliderWidth);
    ImGui::SliderFloat("LEVEL", &app.master_level, 0.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
    meter_channel_labels(app.output_peaks);
}

}  // namespace qv
