/*
 * Holds the built-in panels and list columns as constant tables and turns them into preference
 * records. The same tables answer which title a panel has and whether a column key is known, so an
 * entry added to a table reaches both the defaults and the lookups.
 */
#include "layout/layout_prefs.h"

namespace qv {

namespace {

struct DefaultPanel {
    std::string_view key;
    std::string_view title;
    float x, y, width, height;
};

// Each row gives key, title, x, y, width and height.
constexpr DefaultPanel kPanels[] = {
    {"deck_a", "DECK A", 8, 42, 450, 205},
    {"deck_b", "DECK B", 490, 42, 450, 205},
    {"controls", "操作 / NOW / NEXT", 8, 305, 450, 165},
    {"master", "STREAM MASTER", 490, 305, 450, 95},
    {"mc", "MC / MONITOR", 490, 460, 450, 100},
    {"list", "曲一覧 / QUEUE", 8, 620, 932, 150},
};

struct DefaultColumn {
    std::string_view key;
    float width;
    bool visible;
};

// The row order is the order in which `merge_columns_with_defaults` appends missing columns.
constexpr DefaultColumn kColumns[] = {
    {"title", 230, true},   {"artist", 170, true}, {"album", 180, false},
    {"bpm", 72, true},      {"duration", 78, true}, {"year", 68, false},
    {"genre", 120, false},  {"track", 88, false},  {"filename", 230, false},
};

}  // namespace

// Fields without a table value, such as `locked`, keep the initial values of `PanelPref`.
std::vector<PanelPref> default_panels() {
    std::vector<PanelPref> out;
    out.reserve(std::size(kPanels));
    for (const auto& p : kPanels) {
        PanelPref pref;
        pref.key = std::string(p.key);
        pref.x = p.x;
        pref.y = p.y;
        pref.width = p.width;
        pref.height = p.height;
        out.push_back(std::move(pref));
    }
    return out;
}

std::vector<ColumnPref> default_columns() {
    std::vector<ColumnPref> out;
    out.reserve(std::size(kColumns));
    for (const auto& c : kColumns) out.push_back({std::string(c.key), c.visible, c.width});
    return out;
}

LayoutPrefs default_layout_prefs() { return LayoutPrefs{}; }

// An unknown key gets a generic title, so callers need no check.
std::string panel_title(std::string_view key) {
    for (const auto& p : kPanels) {
        if (p.key == key) return std::string(p.title);
    }
    return "パネル";
}

bool is_known_column_key(std::string_view key) {
    for (const auto& c : kColumns) {
        if (c.key == key) return true;
    }
    return false;
}

}  // namespace qv
