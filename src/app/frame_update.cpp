#include "app/app_state.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>

#include <imgui.h>
#include <stb_image_write.h>

#include "app/analysis_actions.h"
#include "app/fonts.h"
#include "app/header_bar.h"
#include "app/import_jobs.h"
#include "app/layout_actions.h"
#include "app/panel_windows.h"
#include "app/sequence_hook.h"
#include "app/stream_actions.h"
#include "app/stream_settings_actions.h"
#include "app/stream_settings_window.h"
#include "common/overloaded.h"
#include "common/path_identity.h"
#include "library/track_tags.h"

namespace qv {
namespace {

using std::chrono::milliseconds;

void on_loaded(AppState& app, const event::Loaded& e) {
    app.loading = false;
    std::string title;
    if (app.queue_position && *app.queue_position < app.queue.size()) {
        if (auto idx = library_index_of(app, app.queue[*app.queue_position])) {
            Track& t = app.library[*idx];
            if (e.duration) t.duration = e.duration;
            title = t.title;
        }
    }
    app.status_message = "再生：" + title;
}

void advance_after_end(AppState& app) {
    if (app.queue_position && *app.queue_position + 1 < app.queue.size()) {
        const std::size_t next = *app.queue_position + 1;
        app.queue_position = next;
        app.queue_selection = next;
        app.current_on_deck_b = !app.current_on_deck_b;
        start_queue_playback(app);
        return;
    }
    app.playing = false;
    app.loading = false;
    app.output_peaks[0] = app.output_peaks[1] = 0.0f;
    app.status_message = "QUEUEの最終曲の再生が終了しました。";
}

void on_switched(AppState& app, const event::Switched& e) {
    const auto& q = app.queue;
    if (app.queue_position && *app.queue_position < q.size())
        app.outgoing_view = OutgoingDeckView{q[*app.queue_position], app.position, app.current_peaks[0],
                                             app.current_peaks[1], app.current_on_deck_b};
    else
        app.outgoing_view.reset();
    app.outgoing_rate = app.current_rate;
    app.current_rate = app.next_tempo;
    app.play_generation = e.play_id;
    if (e.play_id > app.highest_play_id) app.highest_play_id = e.play_id;

    const std::string path = e.path.string();
    std::optional<std::size_t> found;
    const std::size_t from = app.queue_position ? *app.queue_position + 1 : 0;
    for (std::size_t i = from; i < app.queue.size(); ++i)
        if (paths_equal(app.queue[i], path)) {
            found = i;
            break;
        }
    if (!found) {
        const std::size_t at = app.queue_position ? std::min(*app.queue_position + 1, app.queue.size()) : 0;
        app.queue.insert(app.queue.begin() + static_cast<std::ptrdiff_t>(at), path);
        found = at;
    }
    app.queue_position = found;
    app.queue_selection = found;
    app.current_on_deck_b = !app.current_on_deck_b;
    app.position = TimeSpan{};
    app.seek_preview.reset();
    app.loading = false;
    if (auto idx = library_index_of(app, app.queue[*found]))
        if (e.duration) app.library[*idx].duration = e.duration;
    app.prepared_next.reset();
    app.status_message = "AUTOMIX：次のデッキへ切り替えました";
}

// Writes the screenshot in the format its extension names.
std::optional<std::string> write_screenshot(const std::string& path, const Screenshot& shot) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int ok = 0;
    if (ext == ".png")
        ok = stbi_write_png(path.c_str(), shot.width, shot.height, 4, shot.rgba.data(), shot.width * 4);
    else if (ext == ".jpg" || ext == ".jpeg")
        ok = stbi_write_jpg(path.c_str(), shot.width, shot.height, 4, shot.rgba.data(), 90);
    else if (ext == ".bmp")
        ok = stbi_write_bmp(path.c_str(), shot.width, shot.height, 4, shot.rgba.data());
    else
        return "save screenshot: unsupported image format \"" + ext + "\"";
    if (!ok) return "save screenshot: cannot write " + path;
    return std::nullopt;
}

}  // namespace

void fail_test_hook(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

namespace {

void capture_hook(AppState& app, ShellFrame& frame) {
    if (!app.hooks.capture_path) return;
    if (app.frame_count == 8) frame.request_screenshot();
    for (const auto& shot : frame.screenshots) {
        if (auto err = write_screenshot(*app.hooks.capture_path, shot)) fail_test_hook(*err);
        frame.close_window();
    }
    frame.request_repaint();
}

void smoke_hook(AppState& app, ShellFrame& frame) {
    if (!app.hooks.smoke_test) return;
    if (app.frame_count >= 3) {
        std::printf("GUI_SMOKE_OK: rendered %u frames\n", app.frame_count);
        std::fflush(stdout);
        frame.close_window();
    }
    frame.request_repaint();
}

// The top bar, the status bar, and the area between them behind the panel windows.
void draw_window_frame(AppState& app, ShellFrame& frame) {
    const float top = draw_top_panel(app, frame);
    const float bottom = draw_bottom_panel(app);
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

void note_new_characters(AppState& app) {
    FontGlyphs& g = *app.glyphs;
    // Short texts, noted every frame.
    g.note(app.status_message);
    g.note(app.stream_status);
    g.note(app.settings_message);
    g.note(app.mic_device);
    for (const auto& name : app.input_devices) g.note(name);
    const StreamSettings& s = app.stream_settings_edit;
    for (const std::string* text :
         {&s.server_type, &s.server, &s.mount, &s.username, &s.station_name, &s.genre, &s.website})
        g.note(*text);
    // The folder in use, also the default one next to the program (the layout menu shows it);
    // the default only adds an ASCII name to the program's folder, so no path is built per frame.
    const std::optional<std::string>& chosen = app.layout.analysis_cache_dir;
    if (chosen && !chosen->empty())
        g.note(*chosen);
    else if (app.platform.files_dir)
        g.note(*app.platform.files_dir);
    // The lists are read again whole when they change: at start, after an import or a removal
    // (the library also after a sort; a track removed and another added keep its size).
    if (app.library.revision() != app.glyphs_library_revision) {
        for (const Track& t : app.library) {
            g.note(t.path);
            g.note(t.title);
            g.note(t.artist);
            g.note(t.album);
            g.note(t.genre);
        }
        app.glyphs_library_revision = app.library.revision();
    }
    if (app.queue.size() != app.glyphs_queue_size) {
        for (const auto& path : app.queue) g.note(path);
        app.glyphs_queue_size = app.queue.size();
    }
    if (app.import_errors.size() != app.glyphs_import_errors_size) {
        for (const auto& line : app.import_errors) g.note(line);
        app.glyphs_import_errors_size = app.import_errors.size();
    }
}

void collect_new_characters(AppState& app, ShellFrame& frame) {
    note_new_characters(app);
    FontGlyphs& g = *app.glyphs;
    if (g.rebuild_needed()) frame.rebuild_fonts([&g] { g.rebuild_atlas(); });
    // The Japanese table starts once the first frame is on the screen (this is the second), so its
    // build does not delay that frame; the frames keep coming until it is in.
    if (g.japanese_table_startable()) {
        if (app.frame_count >= 2)
            g.start_japanese_table();
        else
            frame.request_repaint_after(milliseconds(100));
    }
    switch (g.japanese_table_state()) {
        case FontGlyphs::TableState::Absent:
        case FontGlyphs::TableState::Installed:
            break;
        case FontGlyphs::TableState::Building:
            frame.request_repaint_after(milliseconds(100));
            break;
        case FontGlyphs::TableState::Ready:
            // A rebuild asked for in this frame goes first; the table follows in the next frame.
            if (!g.rebuild_needed())
                frame.rebuild_fonts([&app] { app.monospace_font = app.glyphs->install_japanese_table().monospace; });
            else
                frame.request_repaint();
            break;
    }
}

std::optional<std::size_t> library_index_of(const AppState& app, const std::string& path) {
    return app.library.find(path);
}

void handle_engine_event(AppState& app, EngineEvent event) {
    const PlayId gen = app.play_generation;
    // Every event type has its own case: a new one does not compile until it is handled here.
    std::visit(
        Overloaded{
            [&](const event::Loaded& e) {
                if (e.play_id != gen) return;
                on_loaded(app, e);
                spawn_metadata_update(app);
            },
            [&](const event::Progress& e) {
                if (e.play_id != gen) return;
                app.position = e.position;
                app.current_peaks[0] = e.peak_left;
                app.current_peaks[1] = e.peak_right;
            },
            [&](const event::Ended& e) {
                if (e.play_id != gen) return;
                app.current_peaks[0] = app.current_peaks[1] = 0.0f;
                advance_after_end(app);
            },
            [&](const event::LoadFailed& e) {
                if (e.play_id == gen) {
                    app.playing = false;
                    app.loading = false;
                    app.current_peaks[0] = app.current_peaks[1] = 0.0f;
                    app.status_message = "再生できません：" + e.message;
                } else if (e.play_id == gen + 1) {
                    app.status_message = e.message;
                }
            },
            [&](const event::Switched& e) {
                if (e.play_id != gen + 1) return;
                on_switched(app, e);
                spawn_metadata_update(app);
            },
            [&](const event::OutgoingProgress& e) {
                if (!app.outgoing_view) return;
                app.outgoing_view->position = e.position;
                app.outgoing_view->peak_left = e.peak_left;
                app.outgoing_view->peak_right = e.peak_right;
            },
            [&](const event::FadeFinished&) {
                app.outgoing_view.reset();
                app.fade_progress = 0.0f;
            },
            [&](const event::FadeProgress& e) { app.fade_progress = e.progress; },
            [&](const event::NextTempo& e) { app.next_tempo = e.ratio; },
            [&](const event::Rates& e) {
                if (e.play_id == gen) app.current_rate = e.rate;
                if (e.outgoing_rate) app.outgoing_rate = *e.outgoing_rate;
            },
            [&](const event::Seeked& e) {
                if (e.play_id == gen) app.position = e.position;
            },
            [&](const event::SeekFailed& e) {
                if (e.play_id == gen) app.status_message = "位置変更できません：" + e.message;
            },
            [&](event::StreamOutputFailed& e) { stream_output_failed(app, std::move(e.message)); },
            [&](const event::Meters& e) {
                if (app.playing || app.mic_on) {
                    app.output_peaks[0] = e.out_left;
                    app.output_peaks[1] = e.out_right;
                } else {
                    app.output_peaks[0] = app.output_peaks[1] = 0.0f;
                }
                app.mic_level = e.mic;
            },
            [&](const event::MicStarted&) { app.status_message = "MC ON：マイクを配信音へミックスします"; },
            [&](const event::MicFailed& e) {
                app.mic_on = false;
                app.status_message = e.message;
            },
        },
        event);
}

void drain_engine_events(AppState& app) {
    // Takes what is waiting until the first empty (or closed) poll; never waits.
    while (auto ev = app.event_rx.try_recv()) handle_engine_event(app, std::move(*ev));
}

void AppState::update(ShellFrame& frame) {
    // Textures taken out of use in the last frame: that frame has been rendered now.
    cover_textures.delete_retired();
    // 1. The sequence check.
    sequence_test_hook(*this, frame);
    // 2. The workflow check, first frame only.
    if (hooks.workflow_test && frame_count == 0) workflow_test_hook(*this);
    // 3. The compact arrangement, first frame only.
    if (hooks.compact && frame_count == 0) reset_layout(*this, frame, true);
    // 4. Files dropped on the window.
    import_dropped_files(*this, frame);
    // 5. The oldest import job.
    poll_import_jobs(*this, frame);
    // 6. Analysis results and a reserved beat batch; a pending batch keeps the frames coming.
    if (drain_analysis_results(*this)) frame.request_repaint_after(milliseconds(100));
    // 7. Cover pictures of the tracks on the two deck cards.
    for (DeckSide side : {DeckSide::A, DeckSide::B})
        if (auto index = deck_track_index(*this, side)) load_cover_texture(*this, *index, read_cover_art);
    // 8. Engine events.
    drain_engine_events(*this);
    // 9. Live repaint, judged before the stream status can end the stream.
    if (playing || mic_on || stream_connection) frame.request_repaint_after(milliseconds(30));
    // 10. Stream status, after the credential store's answers (a refused login says when the
    // password could not be read).
    take_credential_replies(*this);
    handle_stream_status(*this);
    // 11-13. Standing settings and the next deck.
    send_mix_settings(*this);
    send_mic_settings(*this);
    prepare_next_track(*this);
    // 14. Window frame.
    draw_window_frame(*this, frame);
    // 15. Panel windows.
    draw_panel_windows(*this);
    // 16. Layout save, 0.8 s after the last change.
    const Instant now = platform.now();
    if (layout_changed_at) {
        if (now - *layout_changed_at > milliseconds(800)) {
            save_layout_settings(*this);
            layout_changed_at.reset();
        } else {
            frame.request_repaint_after(milliseconds(850));
        }
    }
    // 17. The stream settings window while it is open.
    show_stream_settings_window(*this);
    // 18. Monitor volume.
    send_monitor_volume(*this);
    // 19. Window size.
    if (frame.inner_size && frame.inner_size->width >= 520 && frame.inner_size->height >= 400 &&
        (frame.inner_size->width != layout.window_size[0] || frame.inner_size->height != layout.window_size[1])) {
        layout.window_size = {frame.inner_size->width, frame.inner_size->height};
        layout_changed_at = now;
    }
    // 20. Library save, looked at once a second.
    if (now - last_library_save_check >= std::chrono::seconds(1)) {
        save_music_library(*this, false);
        last_library_save_check = now;
    }
    // 21. Cadence and frame count; the count stops at its top rather than wrapping to the
    // first-frame hooks.
    frame.request_repaint_after(milliseconds(1000));
    if (frame_count < std::numeric_limits<std::uint32_t>::max()) ++frame_count;
    // Characters the font atlas lacks, added once this frame is shown.
    collect_new_characters(*this, frame);
    // 22-23. Screenshot and smoke hooks.
    capture_hook(*this, frame);
    smoke_hook(*this, frame);
}

}  // namespace qv
