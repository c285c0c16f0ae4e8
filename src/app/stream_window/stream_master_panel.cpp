// The STREAM MASTER panel: stream state, CONNECT / DISCONNECT, master level and output meters.
#include "app/stream_window/stream_master_panel.h"

#include <imgui.h>

#include "app/stream_window/stream_actions.h"
#include "app/ui/skin_widgets.h"
#include "app/ui/text_widgets.h"
#include "common/float_math.h"

namespace qv {
namespace {

void connect_button(WrapRow& row, StreamState& stream, StatusLine& status, EngineLink& engine) {
    // DISCONNECT shows from the moment of CONNECT, also while the thread still connects.
    const char* label = stream.stream_connection ? "DISCONNECT / 配信終了###connect" : "CONNECT / 配信開始###connect";
    row.place(button_width(label));
    if (skinned_button(label).clicked) connect_button_clicked(stream, status, engine);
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

void draw_stream_master_panel(StreamState& stream, StatusLine& status, EngineLink& engine, MixControls& mix,
                              const PlaybackState& playback) {
    // The status may be a server's reply or a system error: shown as it is, wrapped to the
    // panel, since its reason is what the operator needs.
    text_wrapped_raw("配信：" + stream.stream_status);
    WrapRow row;
    connect_button(row, stream, status, engine);
    mix.master_level = nan_clamp(mix.master_level, 0.0f, 1.0f);
    ImGui::SetNextItemWidth(kSliderWidth);
    ImGui::SliderFloat("LEVEL", &mix.master_level, 0.0f, 1.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
    meter_channel_labels(playback.output_peaks);
}

}  // namespace qv
