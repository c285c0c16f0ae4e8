/*
 * Changes the stored panel arrangement and analysis cache folder, and writes them to the layout
 * file. A reset saves at once; folder changes only stamp the time, and the frame update saves
 * after a quiet period. Folder changes are refused while an analysis channel exists.
 */
#include "app/layout_ui/layout_actions.h"

#include "app/analysis/analysis_actions.h"
#include "app/layout_ui/panel_geometry.h"
#include "app/ui/shell_frame.h"

namespace qv {
namespace {

struct CompactPlace {
    const char* key;
    float y;
    float height;
};
// Top and height leave gaps in the column: controls spans 64 to 209, master 260 to 360, mc 412 to
// 557.
constexpr CompactPlace kCompact[] = {{"controls", 64.0f, 145.0f}, {"master", 260.0f, 100.0f}, {"mc", 412.0f, 145.0f}};

}  // namespace

// Replaces the panels and the lock only; other preferences, such as the cache folder, stay as they
// are.
void reset_layout(LayoutState& state, StatusLine& status, const AppPlatform& platform, ShellFrame& frame,
                  bool compact) {
    LayoutPrefs& layout = state.layout;
    layout.panels = default_panels();
    layout.layout_locked = true;
    if (compact) {
        // Every panel is hidden first and shown again only if its key is in the table, so a panel
        // added to the defaults stays hidden here.
        for (PanelPref& p : layout.panels) {
            p.x = 8.0f;
            p.width = 470.0f;
            p.visible = false;
            for (const auto& place : kCompact)
                if (p.key == place.key) {
                    p.visible = true;
                    p.y = place.y;
                    p.height = place.height;
                }
        }
    }
    // The compact width is exactly the smallest the frame update records (520), so a narrower one
    // would not be remembered.
    frame.request_inner_size(compact ? InnerSize{520.0f, 640.0f} : InnerSize{960.0f, 840.0f});
    ++layout.layout_generation;
    save_layout_settings(state, status, platform);
}

// `index` must be valid, and `snapshot` must be a copy taken before the edit. A hidden panel may
// overlap others, so its edit stands. True means the edit was undone.
bool undo_overlapping_panel_edit(std::vector<PanelPref>& panels, std::size_t index, const PanelPref& snapshot) {
    const PanelPref& p = panels[index];
    if (!p.visible || !overlaps_other_visible_panel(panels, index, panel_outer_rect(p))) return false;
    panels[index] = snapshot;
    return true;
}

// Success leaves the status line untouched; only a failed write replaces its message.
void save_layout_settings(const LayoutState& layout, StatusLine& status, const AppPlatform& platform) {
    if (auto written = write_layout_prefs(platform.layout_path(), layout.layout); !written)
        status.status_message = layout_save_failed_message(written.error());
}

// Each stamp restarts the wait of 0.8 s: changes at 0 s and 0.5 s lead to one save, after 1.3 s.
void stamp_layout(LayoutState& layout, const AppPlatform& platform) { layout.layout_changed_at = platform.now(); }

bool analysis_cache_folder_changeable(const AnalysisState& analysis) { return !analysis.analysis_rx; }

void choose_analysis_cache_folder(LayoutState& layout, const AnalysisState& analysis, const AppPlatform& platform) {
    if (!analysis_cache_folder_changeable(analysis) || !platform.file_dialogs) return;
    // Without a folder from the dialog, neither the setting nor the stamp changes.
    if (auto folder = platform.file_dialogs->choose_folder(resolve_analysis_cache_dir(layout, platform))) {
        layout.layout.analysis_cache_dir = std::move(*folder);
        stamp_layout(layout, platform);
    }
}

void reset_analysis_cache_folder(LayoutState& layout, const AnalysisState& analysis, const AppPlatform& platform) {
    if (!analysis_cache_folder_changeable(analysis)) return;
    // An unset value, not an empty path, stands for the default folder.
    layout.layout.analysis_cache_dir.reset();
    stamp_layout(layout, platform);
}

}  // namespace qv
