#include "app/app_state.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <imgui.h>

#include "app/analysis/analysis_actions.h"
#include "app/controls/mix_settings.h"
#include "app/decks/engine_events.h"
#include "app/decks/next_deck.h"
#include "app/decks/start.h"
#include "app/hooks/sequence_hook.h"
#include "app/hooks/test_hooks.h"
#include "app/layout_ui/layout_actions.h"
#include "app/layout_ui/panel_windows.h"
#include "app/lists/import_jobs.h"
#include "app/lists/library_save.h"
#include "app/shell/file_asks.h"
#include "app/shell/fonts.h"
#include "app/shell/glyph_notes.h"
#include "app/shell/header_bar.h"
#include "app/stream_window/stream_actions.h"
#include "app/stream_window/stream_settings_actions.h"
#include "app/stream_window/stream_settings_window.h"
#include "common/overloaded.h"
#include "common/path_identity.h"
#include "library/track_tags.h"

namespace qv {
namespace {

using std::chrono::milliseconds;

}  // namespace

namespace {

// The top bar, the status bar, and the area between them behind the panel windows.
void draw_window_frame(AppState& app, ShellFrame& frame) {
    const float top = draw_top_panel(app, app, app, app, app, app.platform, frame);
    const float bottom = draw_bottom_panel(app, app);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x, vp->WorkPos.y + top));
    ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, std::max(vp->WorkSize.y - top - bottom, 0.0f)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##central", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav);
    ImGui::End();
    ImGui::PopStyleVar();
}

}  // namespace

void AppState::update(ShellFrame& frame) {
    // Textures taken out of use in the last frame: that frame has been rendered now.
    cover_textures.delete_retired();
    // 1. The sequence check.
    sequence_test_hook(*this, frame);
    // 2. The workflow check, first frame only.
    if (hooks.workflow_test && frame_count == 0) workflow_test_hook(*this);
    // 3. The compact arrangement, first frame only.
    if (hooks.compact && frame_count == 0) reset_layout(*this, *this, platform, frame, true);
    // 4. Files dropped on the window.
    import_dropped_files(*this, *this, frame);
    // 5. The oldest import job.
    poll_import_jobs(*this, *this, *this, *this, *this, *this, platform, frame);
    // 6. Analysis results and a reserved beat batch; a pending batch keeps the frames coming.
    if (drain_analysis_results(*this, *this, *this, *this, *this, platform)) frame.request_repaint_after(milliseconds(100));
    // 7. Cover pictures of the tracks on the two deck cards: read and decoded on a thread of their
    // own, uploaded here once one is ready; while one is on its way the frames keep coming.
    take_decoded_cover(cover_textures, library, platform);
    for (DeckSide side : {DeckSide::A, DeckSide::B})
        if (auto index = deck_track_index(*this, *this, side)) request_cover_texture(cover_textures, library, platform, *index, read_cover_art);
    if (cover_textures.decoding()) frame.request_repaint_after(milliseconds(100));
    // 8. Engine events.
    drain_engine_events(*this);
    // 9. Live repaint, judged before the stream status can end the stream.
    if (playing || mic_on || stream_connection) frame.request_repaint_after(milliseconds(30));
    // 10. Stream status, after the credential store's answers (a refused login says when the
    // password could not be read).
    take_credential_replies(*this, *this);
    handle_stream_status(*this, *this, *this, *this, *this);
    // 11-13. Standing settings and the next deck.
    keep_mix_prefs_in_layout(*this, *this, platform.now());
    send_mix_settings(*this, *this);
    send_mic_settings(*this, *this);
    prepare_next_track(*this, *this, *this, *this);
    // 14. Window frame.
    draw_window_frame(*this, frame);
    // 15. Panel windows.
    draw_panel_windows(*this);
    // A file dialog a button asked for in this frame (it blocks until the operator answers).
    answer_pending_file_ask(*this, *this, *this, *this, *this, *this, platform);
    // A file dialog that could not be shown at all says why.
    if (platform.file_dialogs)
        if (auto why = platform.file_dialogs->take_failure()) status_message = std::move(*why);
    // 16. Layout save, 0.8 s after the last change.
    const Instant now = platform.now();
    if (layout_changed_at) {
        if (now - *layout_changed_at > milliseconds(800)) {
            save_layout_settings(*this, *this, platform);
            layout_changed_at.reset();
        } else {
            frame.request_repaint_after(milliseconds(850));
        }
    }
    // 17. The stream settings window while it is open.
    show_stream_settings_window(*this, *this, platform);
    // 18. Monitor volume.
    send_monitor_volume(*this, *this);
    // 19. Window size.
    if (frame.inner_size && frame.inner_size->width >= 520 && frame.inner_size->height >= 400 &&
        (frame.inner_size->width != layout.window_size[0] || frame.inner_size->height != layout.window_size[1])) {
        layout.window_size = {frame.inner_size->width, frame.inner_size->height};
        layout_changed_at = now;
    }
    // 20. Library save, looked at once a second.
    if (now - last_library_save_check >= std::chrono::seconds(1)) {
        save_music_library(*this, *this, platform, false);
        last_library_save_check = now;
    }
    // 21. Cadence and frame count; the count stops at its top rather than wrapping to the
    // first-frame hooks.
    frame.request_repaint_after(milliseconds(1000));
    if (frame_count < std::numeric_limits<std::uint32_t>::max()) ++frame_count;
    // Characters the font atlas lacks, added once this frame is shown.
    collect_new_characters(*this, *this, *this, *this, *this, *this, *this, platform, frame);
    // 22-23. Screenshot and smoke hooks.
    capture_hook(hooks, *this, frame);
    smoke_hook(hooks, *this, frame);
}

}  // namespace qv
