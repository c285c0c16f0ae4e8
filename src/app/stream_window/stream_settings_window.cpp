#include "app/stream_window/stream_settings_window.h"

#include <algorithm>
#include <cfloat>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/ui/text_widgets.h"

namespace qv {
namespace {

// One grid of two columns: labels, then controls that take the rest of the width.
bool begin_grid(const char* id) {
    if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_None)) return false;
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, ImGui::GetFontSize() * 8.0f);
    ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch);
    return true;
}

void grid_label(std::string_view label) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    text_raw(label);
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(-FLT_MIN);
}

void text_row(std::string_view label, const char* id, std::string& value, ImGuiInputTextFlags flags = 0) {
    grid_label(label);
    ImGui::InputText(id, &value, flags);
}

void server_type_options(StreamSettings& s) {
    for (const auto& option : kServerTypeOptions)
        if (ImGui::Selectable(option.shown.data(), s.server_type == option.stored) && s.server_type != option.stored)
            s.server_type = option.stored;
}

void stream_server_grid(StreamSettings& s) {
    if (!begin_grid("##server_grid")) return;
    grid_label("Server Type");
    // A hand-edited file may hold any text here: it is shown as it is.
    if (begin_combo_raw("##server_type", s.server_type)) {
        server_type_options(s);
        ImGui::EndCombo();
    }
    text_row("Server Address", "##server", s.server);
    grid_label("Port");
    const std::uint16_t lo = 1, hi = 65535;
    ImGui::DragScalar("##port", ImGuiDataType_U16, &s.port, 0.25f, &lo, &hi, "%u", ImGuiSliderFlags_AlwaysClamp);
    text_row("Mount Point", "##mount", s.mount);
    text_row("Username", "##username", s.username);
    text_row("Password", "##password", s.password, ImGuiInputTextFlags_Password);
    ImGui::EndTable();
}

void bitrate_options(StreamSettings& s) {
    for (std::uint16_t kbps : kBitrateOptions) {
        const bool selected = s.bitrate == kbps;
        if (ImGui::Selectable(bitrate_text(kbps).c_str(), selected) && !selected) s.bitrate = kbps;
    }
}

void sample_rate_options(StreamSettings& s) {
    for (std::uint32_t hz : kSampleRateOptions)
        if (ImGui::Selectable(sample_rate_text(hz).c_str(), s.sample_rate == hz)) s.sample_rate = hz;
}

void encoder_grid(StreamSettings& s) {
    if (!begin_grid("##encoder_grid")) return;
    grid_label("Format");
    text_raw("MP3");
    grid_label("Bitrate");
    if (begin_combo_raw("##bitrate", bitrate_text(s.bitrate))) {
        bitrate_options(s);
        ImGui::EndCombo();
    }
    grid_label("Sample Rate");
    if (begin_combo_raw("##sample_rate", sample_rate_text(s.sample_rate))) {
        sample_rate_options(s);
        ImGui::EndCombo();
    }
    grid_label("Channels");
    ImGui::Checkbox("Stereo", &s.stereo);
    ImGui::EndTable();
}

void stream_info_grid(StreamSettings& s) {
    if (!begin_grid("##info_grid")) return;
    text_row("Station Name", "##station_name", s.station_name);
    text_row("Genre", "##genre", s.genre);
    text_row("Website", "##website", s.website);
    ImGui::EndTable();
}

void stream_settings_buttons(StreamSettingsWindowFields& f, bool& close_request) {
    if (ImGui::Button("接続方法")) how_to_connect_clicked(f);
    ImGui::SameLine();
    ImGui::BeginDisabled(f.connection_exists);
    if (ImGui::Button("SAVE") && save_clicked(f)) close_request = true;
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("CANCEL")) close_request = true;
}

}  // namespace

void stream_settings_window_body(StreamSettingsWindowFields& f, bool& close_request) {
    heading_text("Streaming Server");
    stream_server_grid(f.edit);
    ImGui::Separator();
    heading_text("Encoder");
    encoder_grid(f.edit);
    ImGui::Separator();
    heading_text("Stream Info");
    stream_info_grid(f.edit);
    ImGui::Checkbox("Send current Artist - Title metadata", &f.edit.send_metadata);
    ImGui::Separator();
    stream_settings_buttons(f, close_request);
    // Save errors carry the system's text, a path perhaps: wrapped to the window's width. A
    // window too tall for the main window scrolls, and a new message is brought into view.
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const ImGuiID seen_id = ImGui::GetID("##message_seen");
    if (f.message.empty()) {
        memory->SetInt(seen_id, 0);
        return;
    }
    ImGui::PushTextWrapPos(0.0f);
    text_raw(f.message);
    ImGui::PopTextWrapPos();
    const auto message_id = static_cast<int>(ImHashStr(f.message.data(), f.message.size()) | 1u);
    if (memory->GetInt(seen_id, 0) != message_id) {
        ImGui::SetScrollHereY(1.0f);
        memory->SetInt(seen_id, message_id);
    }
}

void show_stream_settings_window(StreamState& stream, StatusLine& status, const AppPlatform& platform) {
    if (!stream.stream_window_open) return;
    bool open = true;
    bool close_request = false;
    // The height follows the contents every frame, so that the message line under the buttons
    // is shown as soon as there is one; the width stays where the operator left it. The window
    // ends at the main window's bottom edge at the latest, and scrolls when it must.
    constexpr const char* kTitle = "STREAM SERVER SETTINGS";
    const ImGuiWindow* shown = ImGui::FindWindowByName(kTitle);
    const ImGuiViewport* main_window = ImGui::GetMainViewport();
    const float top = shown ? shown->Pos.y : main_window->WorkPos.y;
    const float room = main_window->WorkPos.y + main_window->WorkSize.y - top;
    ImGui::SetNextWindowSize(ImVec2(shown ? shown->SizeFull.x : 520.0f, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f),
                                        ImVec2(FLT_MAX, std::max(room, 6.0f * ImGui::GetFrameHeightWithSpacing())));
    if (ImGui::Begin(kTitle, &open)) {
        StreamSettingsWindowFields fields = stream_settings_window_fields(stream, status, platform);
        stream_settings_window_body(fields, close_request);
    }
    ImGui::End();
    stream.stream_window_open = close_request ? false : open;
}

}  // namespace qv
