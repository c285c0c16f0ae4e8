// The MC / MONITOR panel: microphone choice, MC ON / OFF with its gain, the local monitor and
// the microphone meter.

#include <algorithm>

#include <imgui.h>

#include "app/app_state.h"
#include "app/controls/control_panel.h"
#include "app/controls/monitor_actions.h"
#include "app/shell/skin_widgets.h"
#include "app/shell/text_widgets.h"
#include "common/float_math.h"

namespace qv {
namespace {

void mic_device_options(AppState& app) {
    if (ImGui::Selectable("既定のマイク", app.mic_device.empty())) app.mic_device.clear();
    // Device names come from the system: drawn as they are.
    for (std::size_t i = 0; i < app.input_devices.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        const std::string& name = app.input_devices[i];
        if (selectable_raw(name, name == app.mic_device)) app.mic_device = std::string(name);
        ImGui::PopID();
    }
}

void mic_device_row(AppState& app) {
    WrapRow row;
    const float refresh = button_width("更新");
    const float width = std::clamp(ImGui::GetContentRegionAvail().x - refresh - ImGui::GetStyle().ItemSpacing.x,
                                   120.0f, 260.0f);
    row.place(width);
    ImGui::SetNextItemWidth(width);
    if (begin_combo_raw("##mic_device", mic_device_closed_text(app))) {
        mic_device_options(app);
        ImGui::EndCombo();
    }
    row.place(refresh);
    if (ImGui::Button("更新")) refresh_input_devices(app, app.platform);
}

void gain_slider(const char* label, float& value) {
    value = nan_clamp(value, 0.0f, 1.0f);
    ImGui::SetNextItemWidth(kSliderWidth);
    ImGui::SliderFloat(label, &value, 0.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
}

void mic_toggle_row(AppState& app) {
    if (skinned_button(app.mic_on ? "MC ON###mic" : "MC OFF###mic").clicked) app.mic_on = !app.mic_on;
    gain_slider("MIC GAIN", app.mic_gain);
}

void monitor_column(AppState& app) {
    if (ImGui::Button(app.monitor_on ? "MONITOR ON###monitor" : "MONITOR MUTE###monitor"))
        app.monitor_on = !app.monitor_on;
    gain_slider("VOLUME", app.monitor_volume);
}

}  // namespace

void draw_mc_monitor_panel(AppState& app) {
    mic_device_row(app);
    if (ImGui::BeginTable("##mc_monitor", 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextColumn();
        mic_toggle_row(app);
        ImGui::TableNextColumn();
        monitor_column(app);
        ImGui::EndTable();
    }
    draw_level_meter("MIC", app.mic_level);
}

}  // namespace qv
