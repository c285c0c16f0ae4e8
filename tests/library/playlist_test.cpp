/*
 * Checks the steps that turn the raw bytes of a playlist into track paths: decoding to UTF-8,
 * picking out the entry lines, and joining an entry to the playlist's folder. Each step is tested
 * on its own with literal input, so a failure points at one step. No test touches the disk.
 */
#include "library/playlist.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Collects entries until an empty result. The position lives here and is handed back on each call,
// so the loop ends only because the callee moves it forward.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (auto line = next_playlist_entry(text, pos)) out.emplace_back(*line);
    return out;
}

TEST(Playlist, DecodesEachEncoding) {
    const std::string_view sjis = "\x8B\xC8.mp3";           // 曲.mp3 in Shift_JIS
    const std::string_view utf8 = "\xE6\x9B\xB2.mp3";       // the same in UTF-8
    struct Case {
        const char* name;
        // The UTF-16 rows give a length of 6 because a plain literal would stop at its first zero
        // byte. After the mark FF FE, the bytes 61 00 F2 66 read as U+0061 and U+66F2.
        std::string_view in;
        // True rules out the Shift_JIS fallback: 8B C8 decodes to 曲 with false, but fails at byte
        // 0 with true.
        bool m3u8;
        std::expected<std::string, std::string> out;
    } cases[] = {
        {"UTF-8 as it is", utf8, false, std::string(utf8)},
        {"UTF-8 with its mark", "\xEF\xBB\xBF\xEF\xBB\xBF" "a.mp3", true, "a.mp3"},
        {"Shift_JIS .m3u", sjis, false, std::string(utf8)},
        {"Shift_JIS .m3u8 names the first bad byte", sjis, true, std::unexpected("invalid UTF-8 at byte 0")},
        {"UTF-16LE mark", std::string_view("\xFF\xFE" "a\0\xF2\x66", 6), false, "a\xE6\x9B\xB2"},
        {"UTF-16BE mark", std::string_view("\xFE\xFF\0a\x66\xF2", 6), false, "a\xE6\x9B\xB2"},
        {"UTF-16 with a lone surrogate", std::string_view("\xFF\xFE\x00\xD8\x41\x00", 6), false,
         std::unexpected(std::string(kPlaylistEncodingError))},
        {"a UTF-8 mark before bytes that are not UTF-8", "\xEF\xBB\xBF\x8B\xC8", false,
         std::unexpected(std::string(kPlaylistEncodingError))},
        {"bytes no Shift_JIS decoder takes", "a\xA0.mp3", false, std::unexpected(std::string(kPlaylistEncodingError))},
        {"a single byte", "\x80", false, "\xC2\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_playlist_text(bytes(c.in), c.m3u8), c.out) << c.name;
}

TEST(Playlist, EntryLinesSkipCommentsBlanksAndLineBreaks) {
    const std::string text =
        "#EXTM3U\r\n"
        "#EXTINF:123,Artist - Title\r\n"
        "  a.mp3  \r\n"
        "\r\n"
        "\t\r\n"
        "sub/b.mp3\n"
        "c\rd.mp3\n"              // a lone CR does not end a line
        "\xE3\x80\x80" "e.mp3\n"  // U+3000 is white space
        " # a comment after blanks\n"
        "/abs/f.mp3";
    // Blanks are trimmed before the test for "#", so the indented comment is dropped too. The last
    // entry counts although no line break follows it.
    EXPECT_EQ(lines_of(text), (std::vector<std::string>{"a.mp3", "sub/b.mp3", "c\rd.mp3", "e.mp3", "/abs/f.mp3"}));
    EXPECT_EQ(lines_of(""), std::vector<std::string>{});
}

// Joining is purely textual: ".." and "." stay in the result, and an absolute entry replaces the
// base.
TEST(Playlist, EntryPathsJoinTheBaseFolder) {
    EXPECT_EQ(playlist_entry_path("/m/lists", "a.mp3"), "/m/lists/a.mp3");
    EXPECT_EQ(playlist_entry_path("/m/lists", "../x/a.mp3"), "/m/lists/../x/a.mp3");
    EXPECT_EQ(playlist_entry_path("/m/lists", "/abs/a.mp3"), "/abs/a.mp3");
    EXPECT_EQ(playlist_entry_path(".", "a.mp3"), "./a.mp3");
    // A Windows path is only a name here; the entry is then reported missing.
    EXPECT_EQ(playlist_entry_path("/m", "C:\\Music\\a.mp3"), "/m/C:\\Music\\a.mp3");
}

}  // namespace
}  // namespace qv
