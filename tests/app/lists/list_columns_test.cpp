/*
 * Checks the header and cell text of the list columns for a full track, for one with nearly
 * everything absent, and for an unknown key, which gets a generic header and an empty cell.
 */
#include "app/lists/list_columns.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ColumnCells, TextsOfEveryKey) {
    Track t;
    t.path = "/music/曲 01.MP3";
    t.title = "Night";
    t.artist = "DJ";
    t.album = "Al";
    t.genre = "House";
    // 4503 seconds show as 75:03: minutes run past 59, and the 0.9 second is cut off. The tempo is
    // rounded instead, 127.96 to 128.0.
    t.duration = TimeSpan{75 * 60 + 3, 900'000'000};
    t.bpm = 127.96f;
    t.year = -12;
    t.track_number = 7;
    struct Case {
        const char* key;
        const char* header;
        const char* cell;
    } cases[] = {
        {"title", "曲名", "Night"},       {"artist", "アーティスト", "DJ"}, {"album", "アルバム", "Al"},
        {"bpm", "BPM", "128.0"},          {"duration", "長さ", "75:03"},    {"year", "年", "-12"},
        {"genre", "ジャンル", "House"},   {"track", "トラック番号", "7"},  {"filename", "ファイル名", "曲 01.MP3"},
        {"other", "項目", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(column_display_name(c.key), c.header) << c.key;
        EXPECT_EQ(column_cell_text(t, c.key), c.cell) << c.key;
    }
    Track empty;
    // The byte 0xFF cannot occur in UTF-8, so the file name shows U+FFFD in its place.
    empty.path = "/music/\xff.mp3";
    empty.title = "Gone";
    empty.missing = true;
    EXPECT_EQ(column_cell_text(empty, "title"), "[ファイルが見つからない] Gone");
    EXPECT_EQ(column_cell_text(empty, "bpm"), "—");
    EXPECT_EQ(column_cell_text(empty, "duration"), "--:--");
    EXPECT_EQ(column_cell_text(empty, "year"), "");
    EXPECT_EQ(column_cell_text(empty, "track"), "");
    EXPECT_EQ(column_cell_text(empty, "filename"), "\xEF\xBF\xBD.mp3");
    EXPECT_EQ(path_file_name_text("/"), "");
    EXPECT_EQ(path_file_name_text("/a/.."), "");
}

}  // namespace
}  // namespace qv
