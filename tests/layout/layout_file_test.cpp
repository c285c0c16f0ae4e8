/*
 * Checks how the layout settings are read from JSON, repaired, migrated and written back. Text
 * goes first through a strict parse and a check of the panel sizing version; values that parse but
 * are out of range are then repaired one by one, while a fault in the structure gives up the whole
 * text for the defaults. The layout generation shows which way a load went, since a migration
 * raises it by one. Saving goes through a temporary file beside the target, and the tests require
 * that a failed save leaves the old content alone.
 */
#include "layout/layout_prefs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

namespace qv {
namespace {

namespace fs = std::filesystem;
using qv::testing::fresh_temp_dir;
using qv::testing::read_all;
using qv::testing::write_all;

// Keeps the order of the panels, so one comparison checks both which panels are present and how
// they are sorted.
std::vector<std::string> keys_of(const std::vector<PanelPref>& panels) {
    std::vector<std::string> out;
    for (const auto& p : panels) out.push_back(p.key);
    return out;
}

// Returns the first match, or null when the key is absent. The pointer refers into the caller's
// vector, so it must not outlive that vector or a change to its size.
const ColumnPref* column(const std::vector<ColumnPref>& cols, std::string_view key) {
    for (const auto& c : cols) {
        if (c.key == key) return &c;
    }
    return nullptr;
}

TEST(LayoutFile, NoFileGivesTheDefaults) {
    fs::path d = fresh_temp_dir("layout");
    LayoutPrefs p = load_layout_prefs_from((d / "layout-settings.json").string());
    EXPECT_EQ(p, default_layout_prefs());
    // Generation 0 means nothing was migrated. Text that fails the version check comes back with
    // at least 1.
    EXPECT_EQ(p.layout_generation, 0u);
    EXPECT_TRUE(p.layout_locked);
    EXPECT_EQ(p.panel_sizing_version, 2u);
    EXPECT_EQ(p.window_size, (std::array<float, 2>{960, 840}));
    EXPECT_EQ(p.active_list_tab, "library");
    EXPECT_FALSE(p.analysis_cache_dir);
    EXPECT_EQ(p.deck_height, 360.0f);
    EXPECT_EQ(p.controls_height, 125.0f);
    EXPECT_EQ(p.mix, MixPrefs{});
    EXPECT_EQ(p.mix.fade, 8.0f);
    EXPECT_TRUE(p.mix.detect);
    // No switch time is the default, and an infinite one in a file falls back to this same absent
    // state.
    EXPECT_FALSE(p.mix.start_before_end);

    struct PanelCase {
        const char* key;
        const char* title;
        float x, y, w, h;
    } panels[] = {
        {"deck_a", "DECK A", 8, 42, 450, 205},          {"deck_b", "DECK B", 490, 42, 450, 205},
        {"controls", "操作 / NOW / NEXT", 8, 305, 450, 165}, {"master", "STREAM MASTER", 490, 305, 450, 95},
        {"mc", "MC / MONITOR", 490, 460, 450, 100},      {"list", "曲一覧 / QUEUE", 8, 620, 932, 150},
    };
    // This has to stop the test on a mismatch, because the loop below indexes the loaded panels by
    // the size of the expected table.
    ASSERT_EQ(p.panels.size(), std::size(panels));
    for (std::size_t i = 0; i < std::size(panels); ++i) {
        const auto& want = panels[i];
        const auto& got = p.panels[i];
        EXPECT_EQ(got.key, want.key);
        EXPECT_EQ(panel_title(got.key), want.title);
        EXPECT_EQ((std::array{got.x, got.y, got.width, got.height}), (std::array{want.x, want.y, want.w, want.h}));
        EXPECT_TRUE(got.visible && !got.collapsed && !got.locked) << want.key;
    }
    // An unknown key gets a general title instead of an error.
    EXPECT_EQ(panel_title("other"), "パネル");

    std::vector<ColumnPref> columns = {{"title", true, 230}, {"artist", true, 170},   {"album", false, 180},
                                       {"bpm", true, 72},    {"duration", true, 78}, {"year", false, 68},
                                       {"genre", false, 120}, {"track", false, 88},  {"filename", false, 230}};
    EXPECT_EQ(p.library_columns, columns);
    EXPECT_EQ(p.queue_columns, columns);
    EXPECT_TRUE(is_known_column_key("filename"));
    EXPECT_FALSE(is_known_column_key("Title"));
}

TEST(LayoutFile, FileThatIsNotUtf8GivesTheDefaultsUnmigrated) {
    fs::path d = fresh_temp_dir("layout");
    // The byte 0xFF cannot occur in UTF-8. Such a file is treated like an absent one, so the
    // generation stays 0; the text "not json" below is valid UTF-8, reaches the version check and
    // ends with generation 1.
    write_all(d / "layout-settings.json", "{\"active_list_tab\": \"q\xFFueue\"}");
    EXPECT_EQ(load_layout_prefs_from((d / "layout-settings.json").string()), default_layout_prefs());
    write_all(d / "layout-settings.json", "not json");
    EXPECT_EQ(load_layout_prefs_from((d / "layout-settings.json").string()).layout_generation, 1u);
}

TEST(LayoutFile, WritesTheExactLayout) {
    LayoutPrefs p;
    p.analysis_cache_dir = "/data/キャッシュ";
    p.panels = {PanelPref{"deck_a", true, false, true, 8.5f, 42, 450, 205}};
    p.mix.start_before_end = 12.25f;
    p.mix.drop_db = 0.65f;
    p.layout_generation = 3;
    p.library_columns = {{"title", true, 230}};
    p.queue_columns = {};
    // The comparison fixes the order of the fields, the two-space indent, the missing newline at
    // the end and the form of the numbers. Whole floats keep ".0", and 0.65f is written as 0.65,
    // not with the extra digits it would show as a double.
    EXPECT_EQ(layout_prefs_to_json(p).value(), R"({
  "analysis_cache_dir": "/data/キャッシュ",
  "panels": [
    {
      "key": "deck_a",
      "visible": true,
      "collapsed": false,
      "locked": true,
      "x": 8.5,
      "y": 42.0,
      "width": 450.0,
      "height": 205.0
    }
  ],
  "mix": {
    "auto_fade": false,
    "fade": 8.0,
    "start_before_end": 12.25,
    "detect": true,
    "drop_db": 0.65,
    "hold": 3.0,
    "tail": 90.0
  },
  "window_size": [
    960.0,
    840.0
  ],
  "layout_generation": 3,
  "layout_locked": true,
  "panel_sizing_version": 2,
  "deck_height": 360.0,
  "controls_height": 125.0,
  "active_list_tab": "library",
  "library_columns": [
    {
      "key": "title",
      "visible": true,
      "width": 230.0
    }
  ],
  "queue_columns": []
})");
}

TEST(LayoutFile, SavedPrefsReadBackUnchanged) {
    fs::path d = fresh_temp_dir("layout");
    std::string path = (d / "layout-settings.json").string();
    LayoutPrefs p = default_layout_prefs();
    p.analysis_cache_dir = "/music/cache";
    // 12.3 has no exact binary form, so the final equality holds only if the written digits lead
    // back to the very same float.
    p.panels[2].x = 12.3f;
    p.panels[2].collapsed = true;
    std::swap(p.panels[0], p.panels[5]);
    // These values lie inside the limits the reader applies to the mix section. A value outside
    // them would be clamped on load and the comparison would fail.
    p.mix = MixPrefs{true, 4.5f, 20.0f, false, 9.0f, 2.0f, 60.0f};
    p.window_size = {1280.5f, 900};
    p.layout_generation = 7;
    p.layout_locked = false;
    // Very small but finite, and expected back as it is: the reader does not raise it to some
    // least height.
    p.deck_height = 1e-3f;
    p.active_list_tab = "queue";
    p.queue_columns[0].visible = false;
    std::swap(p.queue_columns[1], p.queue_columns[8]);
    ASSERT_TRUE(write_layout_prefs(path, p));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_EQ(load_layout_prefs_from(path), p);
}

// A repaired file written back reads the same at the next start: an infinite switch time must
// not be written as null, which would throw the whole mix section away.
TEST(LayoutFile, RepairedSwitchTimeSurvivesTheNextStart) {
    fs::path d = fresh_temp_dir("layout");
    std::string path = (d / "layout-settings.json").string();
    // 1e39 is above the largest float, about 3.4e38, so it is read as infinity and then turned
    // into an absent time.
    write_all(path, R"({"panel_sizing_version": 2, "mix": {"fade": 5, "start_before_end": 1e39, "detect": false}})");
    LayoutPrefs first = load_layout_prefs_from(path);
    ASSERT_TRUE(write_layout_prefs(path, first));
    LayoutPrefs second = load_layout_prefs_from(path);
    EXPECT_EQ(second, first);
    // Equality alone would also hold if both loads had dropped the mix section. 5 and false differ
    // from the defaults 8 and true, so they show that it was kept.
    EXPECT_EQ(second.mix.fade, 5.0f);
    EXPECT_FALSE(second.mix.detect);
}

// A file that passes the migration check, with `fields` added at the top.
std::string v2(std::string_view fields) {
    // The comma is added only when there are fields, because JSON does not allow one before the
    // closing brace.
    return "{\"panel_sizing_version\": 2" + std::string(fields.empty() ? "" : ", ") + std::string(fields) + "}";
}

TEST(LayoutFile, ReaderRepairsMigratesAndFallsBack) {
    // Shared by three cases that differ only in the version put before it. Its values differ from
    // the defaults, so each check can tell a kept field from a reset one.
    const std::string mixed = R"("mix": {"fade": 3}, "active_list_tab": "queue", "analysis_cache_dir": "/c",
        "library_columns": [{"key": "bpm", "visible": true, "width": 80}], "layout_generation": 4,
        "window_size": [1000, 700], "layout_locked": false,
        "panels": [{"key": "deck_a", "x": 1, "y": 2, "width": 300, "height": 100}])";
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const LayoutPrefs&)> check;
    } cases[] = {
        {"not JSON", "garbage",
         [](const LayoutPrefs& p) {
             // Text that cannot be parsed starts from the defaults, but it also fails the version
             // check, which raises the generation from 0 to 1.
             LayoutPrefs want = default_layout_prefs();
             want.layout_generation = 1;
             EXPECT_EQ(p, want);
         }},
        {"empty object", "{}",
         [](const LayoutPrefs& p) {
             // Valid JSON without a version is migrated as well, with the same result: 0 + 1 = 1.
             LayoutPrefs want = default_layout_prefs();
             want.layout_generation = 1;
             EXPECT_EQ(p, want);
         }},
        {"byte-order mark", "\xEF\xBB\xBF" + v2(""), [](const LayoutPrefs& p) { EXPECT_EQ(p.layout_generation, 1u); }},
        {"version 1 migrates", "{\"panel_sizing_version\": 1, " + mixed + "}",
         [](const LayoutPrefs& p) {
             // Migration resets the panels, the window size and the lock, sets the version to 2
             // and raises the stored generation from 4 to 5.
             EXPECT_EQ(p.panels, default_panels());
             EXPECT_EQ(p.window_size, (std::array<float, 2>{960, 840}));
             EXPECT_TRUE(p.layout_locked);
             EXPECT_EQ(p.panel_sizing_version, 2u);
             EXPECT_EQ(p.layout_generation, 5u);
             EXPECT_EQ(p.mix.fade, 3.0f);  // the rest stays as read
             EXPECT_EQ(p.active_list_tab, "queue");
             EXPECT_EQ(p.analysis_cache_dir, "/c");
             EXPECT_EQ(p.library_columns[0].key, "bpm");
         }},
        {"no version migrates", "{" + mixed + "}",
         [](const LayoutPrefs& p) {
             EXPECT_EQ(p.panels, default_panels());
             EXPECT_EQ(p.layout_generation, 5u);
         }},
        {"version as float migrates", "{\"panel_sizing_version\": 2.0}",
         [](const LayoutPrefs& p) { EXPECT_EQ(p.layout_generation, 1u); }},
        {"version 2 keeps the geometry", v2(mixed),
         [](const LayoutPrefs& p) {
             // The same fields under version 2 are not migrated, so the generation stays at 4 and
             // the stored geometry is used.
             EXPECT_EQ(p.layout_generation, 4u);
             EXPECT_FALSE(p.layout_locked);
             EXPECT_EQ(p.window_size, (std::array<float, 2>{1000, 700}));
             ASSERT_EQ(p.panels.size(), 6u);
             EXPECT_EQ(p.panels[0].key, "deck_a");
             EXPECT_EQ(p.panels[0].width, 300.0f);
             EXPECT_TRUE(p.panels[0].visible);  // missing keys take their values
         }},
        {"panel without key is dropped", v2(R"("panels": [{"x": 1}, {"key": "list", "width": 500}])"),
         [](const LayoutPrefs& p) {
             // The entry without a key is removed, "list" keeps its place at the front, and the
             // five missing panels follow in default order.
             EXPECT_EQ(keys_of(p.panels),
                       (std::vector<std::string>{"list", "deck_a", "deck_b", "controls", "master", "mc"}));
             // A stored panel that lacks a field gets the general value for that field, here 250,
             // and not the 150 that "list" has in the default layout.
             EXPECT_EQ(p.panels[0].height, 250.0f);
         }},
        {"missing mc appended, unknown dropped",
         v2(R"("panels": [{"key": "list"}, {"key": "bogus"}, {"key": "deck_b"}, {"key": "deck_a"},
                          {"key": "master"}, {"key": "controls"}])"),
         [](const LayoutPrefs& p) {
             // Known panels stay in the order of the file. "bogus" is dropped and "mc", the only
             // one missing, goes to the end.
             EXPECT_EQ(keys_of(p.panels),
                       (std::vector<std::string>{"list", "deck_b", "deck_a", "master", "controls", "mc"}));
             EXPECT_EQ(p.panels.back(), default_panels()[4]);
         }},
        {"panel size clamped", v2(R"("panels": [{"key": "mc", "x": -50, "width": 100, "height": 5000}])"),
         [](const LayoutPrefs& p) {
             // Only the size is limited: width 100 is raised to 240 and height 5000 cut to 1200,
             // while the negative x is left as stored.
             EXPECT_EQ(p.panels[0].width, 240.0f);
             EXPECT_EQ(p.panels[0].height, 1200.0f);
             EXPECT_EQ(p.panels[0].x, -50.0f);
         }},
        {"infinite panel reset", v2(R"("panels": [{"key": "mc", "x": 1e39, "locked": true, "visible": false}])"),
         [](const LayoutPrefs& p) { EXPECT_EQ(p.panels[0], default_panels()[4]); }},
        {"window size clamped", v2(R"("window_size": [10000, 100])"),
         [](const LayoutPrefs& p) { EXPECT_EQ(p.window_size, (std::array<float, 2>{3840, 400})); }},
        {"infinite window size", v2(R"("window_size": [1e39, 500])"),
         [](const LayoutPrefs& p) { EXPECT_EQ(p.window_size, (std::array<float, 2>{960, 840})); }},
        {"mix clamped",
         v2(R"("mix": {"fade": 150, "drop_db": 1, "hold": 20, "tail": 10, "start_before_end": 500})"),
         [](const LayoutPrefs& p) {
             // Values are moved to the nearest limit: 150 to 99, 1 up to 3, 20 down to 8 and 10 up
             // to 30. The finite switch time of 500 is left alone.
             EXPECT_EQ(p.mix.fade, 99.0f);
             EXPECT_EQ(p.mix.drop_db, 3.0f);
             EXPECT_EQ(p.mix.hold, 8.0f);
             EXPECT_EQ(p.mix.tail, 30.0f);
             EXPECT_EQ(p.mix.start_before_end, 500.0f);
         }},
        {"stored auto_fade kept as read", v2(R"("mix": {"auto_fade": true, "fade": 2})"),
         [](const LayoutPrefs& p) {
             EXPECT_TRUE(p.mix.auto_fade);
             EXPECT_EQ(p.mix.fade, 2.0f);
         }},
        {"tab in upper case", v2(R"("active_list_tab": "QUEUE")"),
         [](const LayoutPrefs& p) { EXPECT_EQ(p.active_list_tab, "library"); }},
        {"columns repaired",
         v2(R"("library_columns": [{"key": "artist", "visible": false, "width": 10},
                                   {"key": "title", "visible": false, "width": 900},
                                   {"key": "nope", "visible": true, "width": 100}])"),
         [](const LayoutPrefs& p) {
             // Two columns come from the file, "nope" is dropped and the seven missing ones are
             // added, which makes nine.
             ASSERT_EQ(p.library_columns.size(), 9u);
             // Width 10 is raised to 52 and, in the next check, 900 is cut to 520. The order and
             // the hidden state stay as stored.
             EXPECT_EQ(p.library_columns[0], (ColumnPref{"artist", false, 52}));
             EXPECT_EQ(p.library_columns[1], (ColumnPref{"title", false, 520}));
             EXPECT_EQ(*column(p.library_columns, "filename"), (ColumnPref{"filename", false, 230}));
             EXPECT_EQ(column(p.library_columns, "nope"), nullptr);
         }},
        {"all columns hidden",
         v2(R"("queue_columns": [)" + [] {
             // Builds an entry for each default column, all hidden. The last comma has to go, or
             // the strict parser would refuse the text and the case would only test the defaults.
             std::string s;
             for (const auto& c : default_columns()) s += R"({"key": ")" + c.key + R"(", "visible": false, "width": 100},)";
             s.pop_back();
             return s + "]";
         }()),
         [](const LayoutPrefs& p) {
             // When no column is left visible, the title is switched back on and the others stay
             // hidden.
             for (const auto& c : p.queue_columns) EXPECT_EQ(c.visible, c.key == "title") << c.key;
         }},
        {"infinite switch time back to absent", v2(R"("mix": {"fade": 5, "start_before_end": 1e39, "tail": 40})"),
         [](const LayoutPrefs& p) {
             // Only the infinite field is cleared; its neighbours 5 and 40 must survive.
             EXPECT_EQ(p.mix.start_before_end, std::nullopt);
             EXPECT_EQ(p.mix.fade, 5.0f);
             EXPECT_EQ(p.mix.tail, 40.0f);
         }},
        {"negative infinite switch time", v2(R"("mix": {"start_before_end": -1e39})"),
         [](const LayoutPrefs& p) { EXPECT_EQ(p.mix.start_before_end, std::nullopt); }},
        {"infinite heights repaired", v2(R"("deck_height": 1e39, "controls_height": -1e39)"),
         [](const LayoutPrefs& p) {
             // Infinity of either sign is replaced by the default height, not clamped to a limit.
             EXPECT_EQ(p.deck_height, 360.0f);
             EXPECT_EQ(p.controls_height, 125.0f);
         }},
        {"records as arrays", v2(R"("panels": [["deck_a", false, true]], "mix": [false, 5],
                                    "queue_columns": [["bpm", true, 99]])"),
         [](const LayoutPrefs& p) {
             // An array fills the fields in the order in which they are written, so false is
             // "visible" and true is "collapsed". The fields after the end of the array take their
             // general values, hence width 420 instead of the 450 of the default deck.
             EXPECT_FALSE(p.panels[0].visible);
             EXPECT_TRUE(p.panels[0].collapsed);
             EXPECT_EQ(p.panels[0].width, 420.0f);
             EXPECT_EQ(p.mix.fade, 5.0f);
             EXPECT_EQ(p.queue_columns[0], (ColumnPref{"bpm", true, 99}));
         }},
    };
    for (const auto& c : cases) {
        // The checks are lambdas far from this loop, so the trace names the failing row. An ASSERT
        // inside one leaves only that lambda, and the next row still runs.
        SCOPED_TRACE(c.name);
        c.check(layout_prefs_from_text(c.text));
    }
}

TEST(LayoutFile, StrictFaultsFallBackToDefaults) {
    // Columns need all three fields, unlike panels and the mix section, where missing ones are
    // filled in.
    const std::string good_column = R"({"key": "bpm", "visible": true, "width": 80})";
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"column without width", v2(R"("library_columns": [{"key": "bpm", "visible": true}])"),
         "missing field `width` in struct ColumnPref"},
        {"short column array", v2(R"("library_columns": [["bpm", true]])"), "missing field `width`"},
        {"key twice", v2(R"("layout_locked": true, "layout_locked": false)"), "duplicate field `layout_locked`"},
        {"key twice in a panel", v2(R"("panels": [{"key": "mc", "x": 1, "x": 2}])"), "duplicate field `x`"},
        {"null float", v2(R"("mix": {"fade": null})"), "invalid type: null, expected f32 in struct MixPrefs"},
        {"generation negative", v2(R"("layout_generation": -1)"), "expected u64"},
        {"window size of three", v2(R"("window_size": [1, 2, 3])"), "invalid length"},
        {"panel as text", v2(R"("panels": ["mc"])"), "expected struct PanelPref"},
        {"trailing text", v2("") + " x", "trailing characters"},
        {"top-level array too long", "[null,[],{},[1,2],0,true,2,1,1,\"library\",[],[],1]", "invalid length"},
    };
    for (const auto& c : cases) {
        // The strict parser reports the fault, while the tolerant reader below hides it and
        // returns defaults for the same text.
        auto parsed = parse_layout_prefs(c.text);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.name << ": " << parsed.error();
        LayoutPrefs got = layout_prefs_from_text(c.text);
        LayoutPrefs want = default_layout_prefs();
        want.layout_generation = got.layout_generation;  // 0, or 1 where the text also fails the migration check
        // One bad field costs the whole file: even the valid parts of the text must not show up in
        // the result.
        EXPECT_EQ(got, want) << c.name;
    }
    // Counterpart to the first case: the same column with its width parses, so the missing width
    // is what made that one fail.
    EXPECT_TRUE(parse_layout_prefs(v2(R"("library_columns": [)" + good_column + "]")));
}

TEST(LayoutFile, FailedSaveLeavesTheOldFile) {
    fs::path d = fresh_temp_dir("layout");
    std::string path = (d / "layout-settings.json").string();
    write_all(path, "old");
    // A folder already holds the temporary name, so the save stops before it touches the target
    // and "old" must still be there.
    fs::create_directory(path + ".tmp");  // the temporary file cannot be created
    auto r = write_layout_prefs(path, default_layout_prefs());
    ASSERT_FALSE(r);
    EXPECT_EQ(read_all(path), "old");
    EXPECT_EQ(layout_save_failed_message(r.error()), "レイアウトを保存できません: " + r.error());
    EXPECT_NE(r.error().find("Is a directory"), std::string::npos);

    fs::path blocked = d / "blocked";
    // Here the temporary name is free and the obstacle is the final path, so a later step of the
    // save has to report its failure too.
    fs::create_directories(blocked / "layout-settings.json" / "inner");  // a folder where the file goes
    EXPECT_FALSE(write_layout_prefs((blocked / "layout-settings.json").string(), default_layout_prefs()));

    LayoutPrefs bad = default_layout_prefs();
    // JSON text must be UTF-8, so a path with these bytes cannot be written. The save is refused,
    // and no temporary file may be left behind.
    bad.analysis_cache_dir = "/music/\xFF\xFE";
    auto not_unicode = write_layout_prefs((d / "other.json").string(), bad);
    ASSERT_FALSE(not_unicode);
    EXPECT_EQ(not_unicode.error(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(fs::exists(d / "other.json.tmp"));
}

TEST(LayoutFile, HostileFilesGiveAUsableLayout) {
    fs::path d = fresh_temp_dir("layout");
    std::string path = (d / "layout-settings.json").string();
    std::string valid = layout_prefs_to_json(default_layout_prefs()).value();
    for (const std::string& bytes : qv::testing::hostile_inputs(valid)) {
        write_all(path, bytes);
        LayoutPrefs p = load_layout_prefs_from(path);
        // Six holds for any input because unknown panels are dropped and missing ones added. For
        // the columns, nine is only a lower bound.
        EXPECT_EQ(p.panels.size(), 6u);
        EXPECT_GE(p.library_columns.size(), 9u);
        // JSON has no way to write infinity or NaN, so a value that is not finite could not be
        // saved and read back.
        EXPECT_TRUE(std::isfinite(p.window_size[0]) && std::isfinite(p.deck_height));
    }
}

TEST(FileLocation, LayoutSettingsPathIsNextToTheExecutable) {
    // On Linux this link points to the running program. Cutting the path at its last slash gives
    // the folder where the settings file is expected, whatever the working folder is.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(layout_settings_path(), exe.substr(0, exe.rfind('/')) + "/layout-settings.json");
}

}  // namespace
}  // namespace qv
