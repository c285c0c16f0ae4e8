#include "app/shell/frame_update.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <imgui.h>

#include "app/analysis/analysis_actions.h"
#include "app/controls/mix_settings.h"
#include "app/decks/cover_textures.h"
#include "app/decks/engine_events.h"
#include "app/decks/next_deck.h"
#include "app/decks/start.h"
#include "app/hooks/sequence_hook.h"
#include "app/hooks/test_hooks.h"
#include "app/layout_ui/layout_actions.h"
#include "app/lists/import_jobs.h"
#include "app/lists/library_save.h"
#include "app/shell/file_asks.h"
#include "app/shell/glyph_notes.h"
#include "app/shell/header_bar.h"
#include "app/shell/panel_windows.h"
#include "app/state/app_state.h"
#include "app/stream_window/stream_actions.h"
#include "app/stream_window/stream_settings_actions.h"
#include "app/stream_window/stream_settings_window.h"
#include "app/ui/shell_frame.h"
#include "library/track_tags.h"

namespace qv {
namespace {

using std::chrono::milliseconds;

// The top bar, the status bar, and the area between them behind the panel windows.
void draw_window_frame(AppState& app, ShellFrame& frame) {
    const float top = draw_top_panel(app.layout_state(), app.analysis(), app.shell(), app.status(), app.stream(),
                                     app.platform, frame);
    const float bottom = draw_bottom_panel(app.status(), app.imports());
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

void update_frame(AppState& app, ShellFrame& frame) {
    const AppPlatform& platform = app.platform;
    // Textures taken out of use in the last frame: that frame has been rendered now.
    app.cover_textures.delete_retired();
    // 1. The sequence check.
    sequence_test_hook(app, frame);
    // 2. The workflow check, first frame only.
    if (app.hooks.workflow_test && app.frame_count == 0) workflow_test_hook(app);
    // 3. The compact arrangement, first frame only.
    if (app.hooks.compact && app.frame_count == 0) reset_layout(app.layout_state(), app.status(), platform, frame, true);
    // 4. Files dropped on the window.
    import_dropped_files(app.imports(), app.status(), frame);
    // 5. The oldest import job.
    poll_import_jobs(app.imports(), app.lists(), app.analysis(), app.status(), app.shell(), app.layout_state(), platform,
                     frame);
    // 6. Analysis results and a reserved beat batch; a pending batch keeps the frames coming.
    if (drain_analysis_results(app.analysis(), app.lists(), app.imports(), app.status(), app.layout_state(), platform))
        frame.request_repaint_after(milliseconds(100));
    // 7. Cover pictures of the tracks on the two deck cards: read and decoded on a thread of their
    // own, uploaded here once one is ready; while one is on its way the frames keep coming.
    take_decoded_cover(app.cover_textures, app.library, platform);
    for (DeckSide side : {DeckSide::A, DeckSide::B})
        if (auto index = deck_track_index(app.lists(), app.playback(), side))
            request_cover_texture(app.cover_textures, app.library, platform, *index, read_cover_art);
    if (app.cover_textures.decoding()) frame.request_repaint_after(milliseconds(100));
    // 8. Engine events.
    drain_engine_events(app);
    // 9. Live repaint, judged before the stream status can end the stream.
    if (app.playing || app.mic_on || app.stream_connection) frame.request_repaint_after(milliseconds(30));
    // 10. Stream status, after the credential store's answers (a refused login says when the
    // password could not be read).
    take_credential_replies(app.stream(), app.status());
    handle_stream_status(app.stream(), app.status(), app.engine(), app.lists(), app.playback());
    // 11-13. Standing settings and the next deck.
    keep_mix_prefs_in_layout(app.mix(), app.layout_state(), platform.now());
    send_mix_settings(app.mix(), app.engine());
    send_mic_settings(app.mix(), app.engine());
    prepare_next_track(app.playback(), app.lists(), app.mix(), app.engine());
    // 14. Window frame.
    draw_window_frame(app, frame);
    // 15. Panel windows.
    draw_panel_windows(app);
    // A file dialog a button asked for in this frame (it blocks until the operator answers).
    answer_pending_file_ask(app.shell(), app.lists(), app.imports(), app.layout_state(), app.analysis(), app.status(),
                            platform);
    // A file dialog that could not be shown at all says why.
    if (platform.file_dialogs)
        if (auto why = platform.file_dialogs->take_failure()) app.status_message = std::move(*why);
    // 16. Layout save, 0.8 s after the last change.
    const Instant now = platform.now();
    if (app.layout_changed_at) {
        if (now - *app.layout_changed_at > milliseconds(800)) {
            save_layout_settings(app.layout_state(), app.status(), platform);
            app.layout_changed_at.reset();
        } else {
            frame.request_repaint_after(milliseconds(850));
        }
    }
    // 17. The stream settings window while it is open.
    show_stream_settings_window(app.stream(), app.status(), platform);
    // 18. Monitor volume.
    send_monitor_volume(app.mix(), app.engine());
    // 19. Window size.
    LayoutPrefs& layout = app.layout;
    if (frame.inner_size && frame.inner_size->width >= 520 && frame.inner_size->height >= 400 &&
        (frame.inner_size->width != layout.window_size[0] || frame.inner_size->height != layout.window_size[1])) {
        layout.window_size = {frame.inner_size->width, frame.inner_size->height};
        app.layout_changed_at = now;
    }
    // 20. Library save, looked at once a second.
    if (now - app.last_library_save_check >= std::chrono::seconds(1)) {
        save_music_library(app.lists(), app.status(), platform, false);
        app.last_library_save_check = now;
    }
    // 21. Cadence and frame count; the count stops at its top rather than wrapping to the
    // first-frame hooks.
    frame.request_repaint_after(milliseconds(1000));
    if (app.frame_count < std::numeric_limits<std::uint32_t>::max()) ++app.frame_count;
    // Characters the font atlas lacks, added once this frame is shown.
    collect_new_characters(app.shell(), app.lists(), app.imports(), app.mix(), app.stream(), app.layout_state(),
                           app.status(), platform, frame);
    // 22-23. Screenshot and smoke hooks.
    capture_hook(app.hooks, app.shell(), frame);
    smoke_hook(app.hooks, app.shell(), frame);
}

void save_on_exit(AppState& app) {
    save_music_library(app.lists(), app.status(), app.platform, true);
    save_layout_settings(app.layout_state(), app.status(), app.platform);
}

}  // namespace qv
