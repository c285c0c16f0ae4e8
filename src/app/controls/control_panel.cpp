/*
 * Draws the transport, crossfade and switching controls, and routes a panel key to these or to the
 * stream master or microphone panel. The widgets are rebuilt in every call and edit the
 * application object's fields directly, so there is no separate copy to apply or cancel. START,
 * STOP and pause instead call transport actions that receive the playback, engine and status
 * parts. Because drawing and input happen together, the order of the rows matters: what is drawn
 * later already shows the effect of an earlier click.
 */
#include "app/controls/control_panel.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/controls/mc_monitor_panel.h"
#include "app/controls/transport_actions.h"
#include "app/decks/start.h"
#include "app/state/app_state.h"
#include "app/stream_window/stream_master_panel.h"
#include "app/ui/fonts.h"
#include "app/ui/skin_widgets.h"
#include "app/ui/text_widgets.h"
#include "common/float_math.h"

namespace qv {
namespace {

// The base for font scaling: a wanted size divided by this gives the window scale, so 14 becomes
// about 1.08.
constexpr float kBodyTextSize = 13.0f;
constexpr ImU32 kStartGreen = IM_COL32(157, 242, 92, 255);

constexpr std::string_view kFadeHint =
    "2曲を重ねる時間。切り替え開始とは別の設定です。曲末までの残り時間が短ければ、その長さまで短縮します。";
constexpr std::string_view kSecondsBeforeHint =
    "例：90秒前に開始し、45秒かけて重ねる設定もできます。フェード時間を変えても、この開始位置は変わりません。";
constexpr std::string_view kTempoHint =
    "Danceのみ：解析済みの拍位置で同期。不確かな曲はBPMでテンポ合わせ。Ballroomは原速で通常のクロスフェードです。";

// START and STOP: label text of size 14, at least 80 × 25.
bool transport_button(WrapRow& row, const char* label, bool enabled, ImU32 color) {
    // The scale is set before measuring, so that the label width and frame height below belong to
    // the larger text. It goes back to 1 at the end, or everything drawn later in the window would
    // stay enlarged.
    ImGui::SetWindowFontScale(14.0f / kBodyTextSize);
    const ImVec2 size(std::max(80.0f, button_width(label)), std::max(25.0f, ImGui::GetFrameHeight()));
    row.place(size.x);
    ImGui::BeginDisabled(!enabled);
    // A color of 0 means the style's own text color; the pop below repeats the test so that the
    // style stack stays balanced.
    if (color) ImGui::PushStyleColor(ImGuiCol_Text, color);
    const bool clicked = skinned_button(label, size).clicked;
    if (color) ImGui::PopStyleColor();
    ImGui::EndDisabled();
    ImGui::SetWindowFontScale(1.0f);
    return clicked;
}

void row_label(WrapRow& row, std::string_view text) {
    // Both ends are passed because a string_view need not end in a null character.
    row.place(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x);
    // Lowers the text to the baseline of the framed buttons and sliders beside it.
    ImGui::AlignTextToFramePadding();
    text_raw(text);
}

void dance_mode_selector(WrapRow& row, AppState& app) {
    row.place(1.0f);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    row_label(row, "AUTOMIX");
    for (auto [label, mode] : {std::pair{"Dance", MixMode::Dance}, std::pair{"Ballroom", MixMode::Ballroom}}) {
        const ImVec2 size = ImGui::CalcTextSize(label);
        row.place(size.x);
        // The explicit size keeps each entry as wide as its word; with a zero width a Selectable
        // would stretch over the rest of the row.
        if (ImGui::Selectable(label, app.mix_mode == mode, 0, size)) app.mix_mode = mode;
    }
}

void draw_transport_row(AppState& app) {
    WrapRow row;
    // Each button sees the clicks made before it in this frame.
    if (transport_button(row, "▶ START", transport_view(app.lists(), app.playback()).start_enabled, kStartGreen))
        start_queue_playback(app.lists(), app.playback(), app.mix(), app.engine(), app.status());
    if (transport_button(row, "■ STOP", transport_view(app.lists(), app.playback()).stop_enabled, 0))
        stop_clicked(app.playback(), app.engine(), app.status());

    // Taken after START and STOP have acted, and held in one view so that the pause label and its
    // enabled state agree.
    const TransportView v = transport_view(app.lists(), app.playback());
    // Only the part from ### on makes the widget's ID, so the button stays the same item when its
    // label changes between pause and resume.
    const char* pause_label = v.paused ? "▶ 再開###pause" : "Ⅱ 一時停止###pause";
    row.place(button_width(pause_label));
    ImGui::BeginDisabled(!v.pause_enabled);
    if (skinned_button(pause_label).clicked) pause_clicked(app.playback(), app.engine(), app.status());
    ImGui::EndDisabled();

    // The view is fetched once more so that the word reflects a pause click made just above.
    row_label(row, transport_view(app.lists(), app.playback()).state_word);
    dance_mode_selector(row, app);
}

void draw_caption_with_text(std::string_view caption, std::string_view text) {
    text_raw(caption);
    ImGui::SameLine();
    text_elided(text);
}

// A drag field in seconds before the end of the track, 0 to 300.
void seconds_before_field(const char* id, float& value) {
    // The widget's own clamp acts only on edits, so a value that arrived out of range from
    // elsewhere is corrected first: 400 becomes 300.
    value = nan_clamp(value, 0.0f, 300.0f);
    // Wide enough for the longest value plus the frame padding on both sides, so the field keeps
    // its width as the number changes.
    ImGui::SetNextItemWidth(ImGui::CalcTextSize("300 秒前").x + ImGui::GetStyle().FramePadding.x * 2.0f + 8.0f);
    ImGui::DragFloat(id, &value, 1.0f, 0.0f, 300.0f, "%.0f 秒前", ImGuiSliderFlags_AlwaysClamp);
}

void crossfade_time_row(AppState& app) {
    WrapRow row;
    row_label(row, "クロスフェード時間");
    row.place(kSliderWidth);
    app.fade = nan_clamp(app.fade, 0.0f, 99.0f);
    ImGui::SetNextItemWidth(kSliderWidth);
    ImGui::SliderFloat("##fade", &app.fade, 0.0f, 99.0f, "%.1f 秒", ImGuiSliderFlags_AlwaysClamp);
    item_tooltip(kFadeHint);
}

// The label is drawn to the right of the slider and also serves as its ID, so labels within one
// window must differ.
void slider_row(const char* label, float& value, float lo, float hi, const char* format) {
    value = nan_clamp(value, lo, hi);
    ImGui::SetNextItemWidth(kSliderWidth);
    ImGui::SliderFloat(label, &value, lo, hi, format, ImGuiSliderFlags_AlwaysClamp);
}

// Edits the same start_before_end as the field shown when detection is off, so a change in one
// place appears in the other.
void drop_fallback_seconds_row(AppState& app) {
    ImGui::AlignTextToFramePadding();
    text_raw("未検出時：曲末");
    ImGui::SameLine();
    seconds_before_field("##fallback_seconds", app.start_before_end);
}

void drop_detection_menu(AppState& app) {
    slider_row("低下 dB", app.drop_db, 3.0f, 18.0f, "%.1f");
    slider_row("継続 秒", app.hold, 1.0f, 8.0f, "%.1f");
    slider_row("終盤 秒", app.tail, 30.0f, 150.0f, "%.0f");
    drop_fallback_seconds_row(app);
    small_text_raw("曲の後半かつ指定した残り時間内で、補正前の音量低下を判定します。");
}

// Both entries work on the one detect flag, so choosing either deselects the other.
void switch_condition_options(AppState& app) {
    if (ImGui::Selectable("曲末の秒数", !app.detect)) app.detect = false;
    if (ImGui::Selectable("終盤の音量低下", app.detect)) app.detect = true;
}

void condition_menu_button(WrapRow& row, AppState& app) {
    row.place(button_width("条件"));
    if (ImGui::Button("条件")) ImGui::OpenPopup("##drop_detection");
    // Reads the rectangle of the button just drawn, so no other item may come between. The popup
    // opens under the button's left edge and is placed only on appearing; while it is closed,
    // BeginPopup discards this position, so it does not reach another window.
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y), ImGuiCond_Appearing);
    if (ImGui::BeginPopup("##drop_detection")) {
        drop_detection_menu(app);
        ImGui::EndPopup();
    }
}

void switch_start_condition_row(WrapRow& row, AppState& app) {
    const char* closed = app.detect ? "終盤の音量低下" : "曲末の秒数";
    // Measured from the longer of the two choices, plus a square for the arrow, so the row does
    // not shift when the selection changes.
    const float width = ImGui::CalcTextSize("終盤の音量低下").x + ImGui::GetFrameHeight() +
                        ImGui::GetStyle().FramePadding.x * 2.0f;
    row.place(width);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##switch_condition", closed)) {
        switch_condition_options(app);
        ImGui::EndCombo();
    }
    // Read after the combo, so a new choice swaps the control beside it in the same frame.
    if (app.detect) {
        condition_menu_button(row, app);
    } else {
        row.place(ImGui::CalcTextSize("300 秒前").x + 30.0f);
        seconds_before_field("##seconds_before", app.start_before_end);
        item_tooltip(kSecondsBeforeHint);
    }
}

void switch_start_row(AppState& app) {
    WrapRow row;
    row_label(row, "切り替え開始");
    switch_start_condition_row(row, app);
}

void auto_gain_tempo_row(AppState& app) {
    WrapRow row;
    // Checkbox width is estimated as the label plus one and a half frame heights, for the box and
    // the gap after it.
    row.place(ImGui::CalcTextSize("AUTO GAIN").x + ImGui::GetFrameHeight() * 1.5f);
    ImGui::Checkbox("AUTO GAIN", &app.auto_gain);

    row.place(ImGui::CalcTextSize("テンポ合わせ ±8%").x + ImGui::GetFrameHeight() * 1.5f);
    if (app.mix_mode == MixMode::Dance) {
        ImGui::Checkbox("テンポ合わせ ±8%", &app.tempo_match);
    } else {
        // Ballroom plays every track at its own speed: the box shows unticked and keeps its value.
        bool unticked = false;
        ImGui::BeginDisabled(true);
        ImGui::Checkbox("テンポ合わせ ±8%", &unticked);
        ImGui::EndDisabled();
    }
    // A disabled item normally reports no hover; the flag lets the hint explain the greyed box in
    // Ballroom too.
    item_tooltip(kTempoHint, ImGuiHoveredFlags_AllowWhenDisabled);

    if (auto line = crossfade_line_text(app.playback(), app.mix())) {
        // The text is measured at body size but drawn small, so the width is scaled to match.
        row.place(ImGui::CalcTextSize(line->c_str()).x * kSmallTextScale);
        ImGui::AlignTextToFramePadding();
        small_text_raw(*line);
    }
}

}  // namespace

// An unknown key draws nothing.
void draw_control_panel_contents(std::string_view key, AppState& app) {
    if (key == "controls")
        draw_controls_panel(app);
    else if (key == "master")
        draw_stream_master_panel(app.stream(), app.status(), app.engine(), app.mix(), app.playback());
    else if (key == "mc")
        draw_mc_monitor_panel(app.mix(), app.platform);
}

// The transport row comes first so that the NOW and NEXT lines are fetched after its clicks have
// been handled.
void draw_controls_panel(AppState& app) {
    draw_transport_row(app);
    draw_caption_with_text("NOW", now_line_text(app.lists(), app.playback()));
    draw_caption_with_text("NEXT", next_line_text(app.lists(), app.playback()));
    crossfade_time_row(app);
    switch_start_row(app);
    auto_gain_tempo_row(app);
}

}  // namespace qv
