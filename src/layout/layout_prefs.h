#pragma once
// The records of layout-settings.json: panel windows, list columns, window size,
// analysis-cache folder, AUTOMIX preferences and the layout flags, with their defaults.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct PanelPref {
    std::string key;
    bool visible = true;
    bool collapsed = false;
    bool locked = false;
    float x = 8.0f;
    float y = 38.0f;
    float width = 420.0f;
    float height = 250.0f;

    bool operator==(const PanelPref&) const = default;
};

struct ColumnPref {
    std::string key;
    bool visible = true;
    float width = 0.0f;

    bool operator==(const ColumnPref&) const = default;
};

struct MixPrefs {
    bool auto_fade = false;
    float fade = 8.0f;
    std::optional<float> start_before_end;  // absent: the same as `fade`
    bool detect = true;
    float drop_db = 6.0f;
    float hold = 3.0f;
    float tail = 90.0f;

    bool operator==(const MixPrefs&) const = default;
};

// The six panels and nine columns in their default order, built anew on each call.
std::vector<PanelPref> default_panels();
std::vector<ColumnPref> default_columns();

struct LayoutPrefs {
    std::optional<std::string> analysis_cache_dir;
    std::vector<PanelPref> panels = default_panels();
    MixPrefs mix;
    std::array<float, 2> window_size{960.0f, 840.0f};
    std::uint64_t layout_generation = 0;
    bool layout_locked = true;
    std::uint32_t panel_sizing_version = 2;
    float deck_height = 360.0f;
    float controls_height = 125.0f;
    std::string active_list_tab = "library";
    std::vector<ColumnPref> library_columns = default_columns();
    std::vector<ColumnPref> queue_columns = default_columns();

    bool operator==(const LayoutPrefs&) const = default;
};

LayoutPrefs default_layout_prefs();

// Window title of a panel key; "パネル" for a key that is not one of the six.
std::string panel_title(std::string_view key);
bool is_known_column_key(std::string_view key);

// The file's name, in the folder of the program's files.
inline constexpr std::string_view kLayoutSettingsFile = "layout-settings.json";
// layout-settings.json next to the executable, or the bare name when its folder is unknown.
std::string layout_settings_path();

// Reads the file anew and returns a usable record whatever it holds (defaults, migration,
// repairs and clamps); never fails, reports nothing.
LayoutPrefs load_layout_prefs();
LayoutPrefs load_layout_prefs_from(const std::string& path);
// The same rules applied to text already read.
LayoutPrefs layout_prefs_from_text(std::string_view text);
// The strict parse alone (no migration or repairs); the error names the record.
std::expected<LayoutPrefs, std::string> parse_layout_prefs(std::string_view text);

// Repairs one saved column list in place: missing default columns appended, unknown keys
// dropped, widths clamped, `title` made visible when nothing is.
void merge_columns_with_defaults(std::vector<ColumnPref>& columns);

// The file's text; fails with "path contains invalid UTF-8 characters" for a folder that
// cannot be written as Unicode text.
std::expected<std::string, std::string> layout_prefs_to_json(const LayoutPrefs& prefs);
// Writes through layout-settings.json.tmp in the same folder; the error is the bare text.
std::expected<void, std::string> write_layout_prefs(const std::string& path, const LayoutPrefs& prefs);
// The status line after a failed save.
std::string layout_save_failed_message(std::string_view error);

}  // namespace qv
