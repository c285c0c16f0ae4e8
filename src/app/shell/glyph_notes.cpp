#include "app/shell/glyph_notes.h"

#include <chrono>

#include "app/app_state.h"
#include "app/shell/fonts.h"

namespace qv {

using std::chrono::milliseconds;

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

}  // namespace qv
