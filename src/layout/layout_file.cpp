/*
 * Reads the layout preferences from a JSON file and writes them back. Loading goes from file to
 * text to parsed record, then through a migration of old geometry, and ends in a repair that
 * brings values into range and fills in missing panels and columns. Parsing is all or nothing: one
 * error in the text gives the defaults for the whole record. Saving turns the record into JSON
 * first and touches the file after that has succeeded. The field names in the tables and in the
 * writer must match, or saved values are not found again.
 */
#include "layout/layout_prefs.h"

#include "common/float_math.h"
#include "common/json.h"
#include "platform/app_files.h"

#include <cmath>

namespace qv {

namespace {

// 16 MiB, the size limit handed to the file reader.
constexpr std::size_t kMaxFileBytes = 16u << 20;

constexpr std::string_view kLayoutStruct = "struct LayoutPrefs";
constexpr std::string_view kPanelStruct = "struct PanelPref";
constexpr std::string_view kColumnStruct = "struct ColumnPref";
constexpr std::string_view kMixStruct = "struct MixPrefs";

// A name's position here is its case number in `parse_layout_prefs`: "mix" is at index 2 and is
// read by case 2. Inserting or reordering names means renumbering the switch; the three tables
// below are tied to their readers in the same way.
constexpr std::string_view kLayoutFields[] = {
    "analysis_cache_dir", "panels",        "mix",          "window_size",     "layout_generation", "layout_locked",
    "panel_sizing_version", "deck_height", "controls_height", "active_list_tab", "library_columns", "queue_columns"};
constexpr std::string_view kPanelFields[] = {"key", "visible", "collapsed", "locked", "x", "y", "width", "height"};
constexpr std::string_view kColumnFields[] = {"key", "visible", "width"};
constexpr std::string_view kMixFields[] = {"auto_fade", "fade", "start_before_end", "detect", "drop_db", "hold", "tail"};

// Fields missing from the text keep the initial values of `PanelPref`, as the record of seen
// fields is not used here.
PanelPref read_panel(JsonReader& r) {
    PanelPref p;
    read_json_record(r, kPanelStruct, kPanelFields, true, [&](std::size_t i) {
        switch (i) {
            case 0: p.key = r.read_string("a string"); break;
            case 1: p.visible = r.read_bool("a boolean"); break;
            case 2: p.collapsed = r.read_bool("a boolean"); break;
            case 3: p.locked = r.read_bool("a boolean"); break;
            case 4: p.x = r.read_f32("f32"); break;
            case 5: p.y = r.read_f32("f32"); break;
            case 6: p.width = r.read_f32("f32"); break;
            case 7: p.height = r.read_f32("f32"); break;
        }
    });
    return p;
}

// Stricter than a panel: the fields seen are handed to the missing-field check, so a column
// without a width, for example, is not quietly given a default.
ColumnPref read_column(JsonReader& r) {
    ColumnPref c;
    std::uint64_t seen = read_json_record(r, kColumnStruct, kColumnFields, true, [&](std::size_t i) {
        switch (i) {
            case 0: c.key = r.read_string("a string"); break;
            case 1: c.visible = r.read_bool("a boolean"); break;
            case 2: c.width = r.read_f32("f32"); break;
        }
    });
    fail_missing_field(r, kColumnStruct, kColumnFields, seen);
    return c;
}

MixPrefs read_mix(JsonReader& r) {
    MixPrefs m;
    read_json_record(r, kMixStruct, kMixFields, true, [&](std::size_t i) {
        switch (i) {
            case 0: m.auto_fade = r.read_bool("a boolean"); break;
            case 1: m.fade = r.read_f32("f32"); break;
            case 2:
                // null is a value of its own here and means that no time is set, so it has to be
                // tried before a number is read.
                if (r.take_null()) m.start_before_end.reset();
                else m.start_before_end = r.read_f32("f32");
                break;
            case 3: m.detect = r.read_bool("a boolean"); break;
            case 4: m.drop_db = r.read_f32("f32"); break;
            case 5: m.hold = r.read_f32("f32"); break;
            case 6: m.tail = r.read_f32("f32"); break;
        }
    });
    return m;
}

// Errors are not returned: they stay in the reader, and `parse_layout_prefs` tests for them once
// at the end. The list may therefore be cut short and must not be used before that test.
template <class T, class ReadOne>
std::vector<T> read_list(JsonReader& r, ReadOne&& read_one) {
    std::vector<T> out;
    if (!r.begin_array("a sequence")) return out;
    while (r.next_element()) out.push_back(read_one(r));
    return out;
}

std::array<float, 2> read_pair(JsonReader& r) {
    std::array<float, 2> out{};
    if (!r.begin_array("an array of length 2")) return out;
    std::size_t n = 0;
    while (r.next_element()) {
        // Checked before the write, so a third element never lands outside the array. Reading
        // stops there, which is why the message says 3 however long the list is.
        if (n >= 2) {
            r.fail("invalid length 3, expected an array of length 2");
            return out;
        }
        out[n++] = r.read_f32("f32");
    }
    // An earlier error is left in place instead of being replaced by a length message. The text
    // [960] reports "invalid length 1".
    if (!r.failed() && n < 2) r.fail("invalid length " + std::to_string(n) + ", expected an array of length 2");
    return out;
}

// Step 3: the saved geometry predates version 2 unless the text is a JSON object whose
// `panel_sizing_version` is a non-negative integer of at least 2.
bool needs_migration(std::string_view text) {
    // Reads the text a second time instead of looking at the parsed record, where a missing
    // version could not be told from the initial value of the field.
    JsonReader r(text);
    if (r.peek() != JsonReader::Kind::Object) return true;
    r.begin_object("map");
    std::string key;
    bool version_ok = false;
    bool seen = false;
    while (r.next_key(key)) {
        if (key == "panel_sizing_version") {
            if (seen) return true;  // not a valid value for this reader either
            seen = true;
            if (r.peek() == JsonReader::Kind::Number) {
                // The number is tried on a copy of the reader. A value such as -1 or 2.5 fails the
                // copy alone, and `r` still stands before the value for the skip below.
                JsonReader probe = r;
                std::uint64_t v = probe.read_uint(UINT64_MAX, "u64");
                version_ok = !probe.failed() && v >= 2;
            }
        }
        r.skip_value();
    }
    r.finish();
    // An error found later in the text asks for migration even when a good version was read before
    // it.
    return r.failed() || !version_ok;
}

// The pointer leads into `defaults` and holds as long as that vector is neither changed nor
// destroyed.
const PanelPref* default_panel_for(const std::vector<PanelPref>& defaults, std::string_view key) {
    for (const auto& d : defaults) {
        if (d.key == key) return &d;
    }
    return nullptr;
}

bool finite(float v) { return std::isfinite(v); }

// Makes a record usable whatever it was read from. Saved panels keep their order, with missing
// ones added after them.
void repair(LayoutPrefs& p) {
    // Panels: missing defaults appended, unknown keys dropped, broken rectangles reset.
    std::vector<PanelPref> defaults = default_panels();
    for (const auto& d : defaults) {
        bool present = false;
        for (const auto& q : p.panels) present = present || q.key == d.key;
        if (!present) p.panels.push_back(d);
    }
    // Has to come before the loop below, which dereferences the lookup for each panel that is
    // left.
    std::erase_if(p.panels, [&](const PanelPref& q) { return default_panel_for(defaults, q.key) == nullptr; });
    for (auto& q : p.panels) {
        // One infinite number replaces the whole panel, including its visible, collapsed and
        // locked flags. The position is not limited otherwise; the size is, so a width of 100
        // becomes 240.
        if (!finite(q.x) || !finite(q.y) || !finite(q.width) || !finite(q.height)) q = *default_panel_for(defaults, q.key);
        q.width = nan_clamp(q.width, 240.0f, 1800.0f);
        q.height = nan_clamp(q.height, 55.0f, 1200.0f);
    }

    // NaN cannot come from JSON, but infinity can (1e39): clamping brings it in range.
    p.mix.fade = nan_clamp(p.mix.fade, 0.0f, 99.0f);
    p.mix.drop_db = nan_clamp(p.mix.drop_db, 3.0f, 18.0f);
    p.mix.hold = nan_clamp(p.mix.hold, 1.0f, 8.0f);
    p.mix.tail = nan_clamp(p.mix.tail, 30.0f, 150.0f);
    // Not clamped, but an infinite time would start every switch at once and be written back as
    // null, which the reader refuses: it goes back to its default (the crossfade length).
    if (p.mix.start_before_end && !finite(*p.mix.start_before_end)) p.mix.start_before_end.reset();

    merge_columns_with_defaults(p.library_columns);
    merge_columns_with_defaults(p.queue_columns);

    // The tab names are compared exactly, so "Queue" also falls back to "library".
    if (p.active_list_tab != "library" && p.active_list_tab != "queue") p.active_list_tab = "library";

    // Comes before the clamping so that an infinite width gives the default size, not the upper
    // limit of 3840. One bad number resets both.
    if (!finite(p.window_size[0]) || !finite(p.window_size[1])) p.window_size = {960.0f, 840.0f};
    p.window_size[0] = nan_clamp(p.window_size[0], 520.0f, 3840.0f);
    p.window_size[1] = nan_clamp(p.window_size[1], 400.0f, 2160.0f);

    // A non-finite height would be written as null, which this reader refuses: the next
    // start would then lose every preference.
    LayoutPrefs d;
    // Finite heights pass through here as they are, without a range.
    if (!finite(p.deck_height)) p.deck_height = d.deck_height;
    if (!finite(p.controls_height)) p.controls_height = d.controls_height;
}

}  // namespace

// Returns the values as they stand in the text, without range checks or migration;
// `layout_prefs_from_text` adds those. Fields missing from the text keep the initial values of
// `LayoutPrefs`.
std::expected<LayoutPrefs, std::string> parse_layout_prefs(std::string_view text) {
    LayoutPrefs p;
    JsonReader r(text);
    read_json_record(r, kLayoutStruct, kLayoutFields, true, [&](std::size_t i) {
        switch (i) {
            case 0:
                if (r.take_null()) p.analysis_cache_dir.reset();
                else p.analysis_cache_dir = r.read_string("a string");
                break;
            case 1: p.panels = read_list<PanelPref>(r, read_panel); break;
            case 2: p.mix = read_mix(r); break;
            case 3: p.window_size = read_pair(r); break;
            case 4: p.layout_generation = r.read_integer<std::uint64_t>("u64"); break;
            case 5: p.layout_locked = r.read_bool("a boolean"); break;
            case 6: p.panel_sizing_version = r.read_integer<std::uint32_t>("u32"); break;
            case 7: p.deck_height = r.read_f32("f32"); break;
            case 8: p.controls_height = r.read_f32("f32"); break;
            case 9: p.active_list_tab = r.read_string("a string"); break;
            case 10: p.library_columns = read_list<ColumnPref>(r, read_column); break;
            case 11: p.queue_columns = read_list<ColumnPref>(r, read_column); break;
        }
    });
    // The end of the text is handled before the error test, so that an error raised there counts
    // too.
    r.finish();
    if (r.failed()) return std::unexpected(r.error());
    return p;
}

// Keeps the user's columns in their order and appends the missing ones with their default width
// and visibility. A list of "bpm" and an unknown "foo" becomes "bpm", "title", "artist" and so on,
// without "foo".
void merge_columns_with_defaults(std::vector<ColumnPref>& columns) {
    for (const auto& d : default_columns()) {
        bool present = false;
        for (const auto& c : columns) present = present || c.key == d.key;
        if (!present) columns.push_back(d);
    }
    std::erase_if(columns, [](const ColumnPref& c) { return !is_known_column_key(c.key); });
    for (auto& c : columns) c.width = nan_clamp(c.width, 52.0f, 520.0f);
    // A list must show at least one column. "title" is sure to be found here, because the loop at
    // the top has added it if it was missing.
    bool any_visible = false;
    for (const auto& c : columns) any_visible = any_visible || c.visible;
    if (!any_visible) {
        for (auto& c : columns) {
            if (c.key == "title") {
                c.visible = true;
                break;
            }
        }
    }
}

// Migration replaces the geometry and locks the layout, but keeps the mix settings, columns and
// other fields that were parsed. It works on the defaults when parsing has failed.
LayoutPrefs layout_prefs_from_text(std::string_view text) {
    LayoutPrefs p = parse_layout_prefs(text).value_or(default_layout_prefs());
    if (needs_migration(text)) {
        p.panels = default_panels();
        p.window_size = {960.0f, 840.0f};
        p.layout_locked = true;
        p.panel_sizing_version = 2;
        // The count stays at its maximum instead of wrapping to 0.
        if (p.layout_generation != UINT64_MAX) ++p.layout_generation;
    }
    // Runs last so that parsed, migrated and default records go through the same checks.
    repair(p);
    return p;
}

LayoutPrefs load_layout_prefs_from(const std::string& path) {
    auto text = platform::read_file(path, kMaxFileBytes);
    if (!text || !is_valid_utf8(*text)) {
        // Unreadable or not UTF-8: the defaults, with the repairs (a no-op on them) and no migration.
        LayoutPrefs p = default_layout_prefs();
        repair(p);
        return p;
    }
    return layout_prefs_from_text(*text);
}

std::string layout_settings_path() { return platform::path_next_to_executable(kLayoutSettingsFile); }

LayoutPrefs load_layout_prefs() { return load_layout_prefs_from(layout_settings_path()); }

// Writes the fields under the names the readers look for. A cache folder that is not valid UTF-8
// ends the work at once with its own message; other bad texts are noted and reported at the end.
std::expected<std::string, std::string> layout_prefs_to_json(const LayoutPrefs& p) {
    JsonWriter w;
    bool texts_ok = true;
    w.begin_object();
    w.key("analysis_cache_dir");
    if (p.analysis_cache_dir) {
        if (!w.string(*p.analysis_cache_dir)) return std::unexpected("path contains invalid UTF-8 characters");
    } else {
        w.null();
    }
    w.key("panels");
    w.begin_array();
    for (const auto& q : p.panels) {
        w.begin_object();
        w.key("key");
        // `&=` still makes the call after an earlier failure, so the writer gets a value for each
        // key.
        texts_ok &= w.string(q.key);
        w.key("visible");
        w.boolean(q.visible);
        w.key("collapsed");
        w.boolean(q.collapsed);
        w.key("locked");
        w.boolean(q.locked);
        w.key("x");
        w.f32(q.x);
        w.key("y");
        w.f32(q.y);
        w.key("width");
        w.f32(q.width);
        w.key("height");
        w.f32(q.height);
        w.end_object();
    }
    w.end_array();
    w.key("mix");
    w.begin_object();
    w.key("auto_fade");
    w.boolean(p.mix.auto_fade);
    w.key("fade");
    w.f32(p.mix.fade);
    w.key("start_before_end");
    w.optional_f32(p.mix.start_before_end);
    w.key("detect");
    w.boolean(p.mix.detect);
    w.key("drop_db");
    w.f32(p.mix.drop_db);
    w.key("hold");
    w.f32(p.mix.hold);
    w.key("tail");
    w.f32(p.mix.tail);
    w.end_object();
    // Must stay an array of exactly two numbers, since `read_pair` refuses other lengths.
    w.key("window_size");
    w.begin_array();
    w.f32(p.window_size[0]);
    w.f32(p.window_size[1]);
    w.end_array();
    w.key("layout_generation");
    w.unsigned_integer(p.layout_generation);
    w.key("layout_locked");
    w.boolean(p.layout_locked);
    w.key("panel_sizing_version");
    w.unsigned_integer(p.panel_sizing_version);
    w.key("deck_height");
    w.f32(p.deck_height);
    w.key("controls_height");
    w.f32(p.controls_height);
    w.key("active_list_tab");
    texts_ok &= w.string(p.active_list_tab);
    for (const auto* list : {&p.library_columns, &p.queue_columns}) {
        // The lists are told apart by address, as their contents may be equal.
        w.key(list == &p.library_columns ? "library_columns" : "queue_columns");
        w.begin_array();
        for (const auto& c : *list) {
            w.begin_object();
            w.key("key");
            texts_ok &= w.string(c.key);
            w.key("visible");
            w.boolean(c.visible);
            w.key("width");
            w.f32(c.width);
            w.end_object();
        }
        w.end_array();
    }
    w.end_object();
    // Tested before the text is handed out, so a document with a bad string in it never reaches
    // the file.
    if (!texts_ok) return std::unexpected("text contains invalid UTF-8 characters");
    return w.take();
}

// The record is turned into text first, so a failure there leaves the existing file untouched.
std::expected<void, std::string> write_layout_prefs(const std::string& path, const LayoutPrefs& prefs) {
    auto json = layout_prefs_to_json(prefs);
    if (!json) return std::unexpected(json.error());
    return platform::save_through_temporary(platform::temporary_path_for(path), path, *json, false);
}

std::string layout_save_failed_message(std::string_view error) {
    return "レイアウトを保存できません: " + std::string(error);
}

}  // namespace qv
