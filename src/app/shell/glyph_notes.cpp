#include "app/shell/glyph_notes.h"

#include <chrono>

#include "app/ui/fonts.h"
#include "app/ui/shell_frame.h"

namespace qv {

using std::chrono::milliseconds;

void note_new_characters(ShellState& shell, const ListState& lists, const ImportState& imports, const MixControls& mix,
                         const StreamState& stream, const LayoutState& layout, const StatusLine& status,
                         const AppPlatform& platform) {
    FontGlyphs& g = *shell.glyphs;
    // Short texts, noted every frame.
    g.note(status.status_message);
    g.note(stream.stream_status);
    g.note(stream.settings_message);
    g.note(mix.mic_device);
    for (const auto& name : mix.input_devices) g.note(name);
    const StreamSettings& s = stream.stream_settings_edit;
    for (const std::string* text :
         {&s.server_type, &s.server, &s.mount, &s.username, &s.station_name, &s.genre, &s.website})
        g.note(*text);
    // The folder in use, also the default one next to the program (the layout menu shows it);
    // the default only adds an ASCII name to the program's folder, so no path is built per frame.
    const std::optional<std::string>& chosen = layout.layout.analysis_cache_dir;
    if (chosen && !chosen->empty())
        g.note(*chosen);
    else if (platform.files_dir)
        g.note(*platform.files_dir);
    // The lists are read again whole when they change: at start, after an import or a removal
    // (the library also after a sort; a track removed and another added keep its size).
    if (lists.library.revision() != shell.glyphs_library_revision) {
        for (const Track& t : lists.library) {
            g.note(t.path);
            g.note(t.title);
            g.note(t.artist);
            g.note(t.album);
            g.note(t.genre);
        }
        shell.glyphs_library_revision = lists.library.revision();
    }
    if (lists.queue.size() != shell.glyphs_queue_size) {
        for (const auto& path : lists.queue) g.note(path);
        shell.glyphs_queue_size = lists.queue.size();
    }
    if (imports.import_errors.size() != shell.glyphs_import_errors_size) {
        for (const auto& line : imports.import_errors) g.note(line);
        shell.glyphs_import_errors_size = imports.import_errors.size();
    }
}

void collect_new_characters(ShellState& shell, const ListState& lists, const ImportState& imports, const MixControls& mix,
                            const StreamState& stream, const LayoutState& layout, const StatusLine& status,
                            const AppPlatform& platform, ShellFrame& frame) {
    note_new_characters(shell, lists, imports, mix, stream, layout, status, platform);
    FontGlyphs& g = *shell.glyphs;
    if (g.rebuild_needed()) frame.rebuild_fonts([&g] { g.rebuild_atlas(); });
    // The Japanese table starts once the first frame is on the screen (this is the second), so its
    // build does not delay that frame; the frames keep coming until it is in.
    if (g.japanese_table_startable()) {
        if (shell.frame_count >= 2)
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
                frame.rebuild_fonts([&shell] { shell.monospace_font = shell.glyphs->install_japanese_table().monospace; });
            else
                frame.request_repaint();
            break;
    }
}

}  // namespace qv
