// The MC / MONITOR panel: microphone choice, MC ON / OFF with its gain, the local monitor and
// the microphone meter.
#include "app/controls/mc_monitor_panel.h"

#include <algorithm>

#include <imgui.h>

#include "app/controls/monitor_actions.h"
#include "app/ui/skin_widgets.h"
#include "app/ui/text_widgets.h"
#include "common/float_math.h"

namespace qv {
namespace {

// An empty `mic_device` means the default input, so the first entry clears the name. Called only
// between `begin_combo_raw` and `EndCombo`.
void mic_device_options(MixControls& mix) {
    if (ImGui::Selectable("既定のマイク", mix.mic_device.empty())) mix.mic_device.clear();
    // Device names come from the system: drawn as they are.
    for (std::size_t i = 0; i < mix.input_devices.size(); ++i) {
        // Two devices may report the same name; the index keeps their ImGui ids apart. Both would
        // still show as selected, as the choice is kept by name.
        ImGui::PushID(static_cast<int>(i));
        const std::string& name = mix.input_devices[i];
        if (selectable_raw(name, name == mix.mic_device)) mix.mic_device = std::string(name);
        ImGui::PopID();
    }
}

void mic_device_row(MixControls& mix, const AppPlatform& platform) {
    WrapRow row;
    const float refresh = button_width("更新");
    // The combo takes what the button leaves of the line: with 300 free, a 50 wide button and a
    // spacing of 8 it is 242 wide; with 400 free the 342 is cut to 260.
    const float width = std::clamp(ImGui::GetContentRegionAvail().x - refresh - ImGui::GetStyle().ItemSpacing.x,
                                   120.0f, 260.0f);
    row.place(width);
    ImGui::SetNextItemWidth(width);
    if (begin_combo_raw("##mic_device", mic_device_closed_text(mix))) {
        mic_device_options(mix);
        ImGui::EndCombo();
    }
    row.place(refresh);
    if (ImGui::Button("更新")) refresh_input_devices(mix, platform);
}

void gain_slider(const char* label, float& value) {
    // Brought into range on every draw, touched or not; the slider's own flag also holds typed
    // values to 0 to 1.
    value = nan_clamp(value, 0.0f, 1.0f);
    ImGui::SetNextItemWidth(kSliderWidth);
    ImGui::SliderFloat(label, &value, 0.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
}

void mic_toggle_row(MixControls& mix) {
    if (skinned_button(mix.mic_on ? "MC ON###mic" : "MC OFF###mic").clicked) mix.mic_on = !mix.mic_on;
    gain_slider("MIC GAIN", mix.mic_gain);
}

void monitor_column(MixControls& mix) {
    // ImGui takes the id from "###" on, so the button stays the same item while its label changes.
    // Muting leaves `monitor_volume` alone; `send_monitor_volume` sends 0 instead.
    if (ImGui::Button(mix.monitor_on ? "MONITOR ON###monitor" : "MONITOR MUTE###monitor"))
        mix.monitor_on = !mix.monitor_on;
    gain_slider("VOLUME", mix.monitor_volume);
}

}  // namespace

void draw_mc_monitor_panel(MixControls& mix, const AppPlatform& platform) {
    mic_device_row(mix, platform);
    if (ImGui::BeginTable("##mc_monitor", 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextColumn();
        mic_toggle_row(mix);
        ImGui::TableNextColumn();
        monitor_column(mix);
        ImGui::EndTable();
    }
    draw_level_meter("MIC", mix.mic_level);
}

}  // namespace qv
