// Cutting a text to a width: whole characters only, "…" after a cut, as long as fits.

#include "app/ui/text_widgets.h"

#include <gtest/gtest.h>

#include "common/text_decoding.h"

namespace qv::testing {
namespace {

// A stand-in for a font: an ASCII character is 1 wide, any other character 2 (as Japanese is
// about twice a Latin letter). A split character counts as nothing, so a cut that splits one
// would look like it fits.
float columns(std::string_view text) {
    float width = 0.0f;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            width += 1.0f;
        } else if (b >= 0xC0) {
            const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
            if (i + len <= text.size()) width += 2.0f;
            i += len - 1;
        }
    }
    return width;
}

TEST(CutToWidth, Table) {
    struct Case {
        const char* text;
        float width;
        const char* shown;
    };
    const Case cases[] = {
        {"", 10, ""},
        {"", 0, ""},
        {"abc", 3, "abc"},                  // fits exactly
        {"abc", 100, "abc"},
        {"接続中…", 8, "接続中…"},           // ends in "…" of its own and fits
        {"abcdef", 5, "abc…"},              // "…" is 2 wide
        {"abcdef", 4.5f, "ab…"},
        {"接続が拒否されました", 7, "接続…"},  // never half a character
        {"接続が拒否されました", 8, "接続が…"},
        {"ab  cd", 5, "ab…"},               // no blanks before "…"
        {"abcdef", 2, "…"},                 // only "…"
        {"abcdef", 1, ""},                  // not even "…"
        {"abcdef", 0, ""},
        {"abcdef", -3, ""},
        {"é😀x", 4, "é…"},                  // two- and four-byte characters
        {"%s ##x %n", 7, "%s ##…"},         // shown as it is, no format, no hidden part
    };
    for (const Case& c : cases)
        EXPECT_EQ(cut_to_width(c.text, c.width, columns), c.shown) << c.text << " in " << c.width;
}

// At every width, a cut text is valid UTF-8, fits, ends in "…", and is the longest such start.
TEST(CutToWidth, EveryWidthGivesTheLongestStartThatFits) {
    const std::string text = "配信：Icecast接続が拒否されました: HTTP/1.0 401 (é😀)";
    const float whole = columns(text);
    for (float w = 0.0f; w <= whole + 1.0f; w += 0.5f) {
        const std::string shown = cut_to_width(text, w, columns);
        SCOPED_TRACE(::testing::Message() << "width " << w << ": " << shown);
        EXPECT_TRUE(is_valid_utf8(shown));
        if (w >= whole) {
            EXPECT_EQ(shown, text);
            continue;
        }
        EXPECT_LE(columns(shown), w);
        if (shown.empty()) {
            EXPECT_LT(w, columns("…"));
            continue;
        }
        ASSERT_TRUE(shown.ends_with("…"));
        const std::string start = shown.substr(0, shown.size() - std::string_view("…").size());
        ASSERT_TRUE(text.starts_with(start));
        // One more character (and the blanks before it) would not fit.
        std::size_t next = start.size();
        while (next < text.size() && text[next] == ' ') ++next;
        std::size_t len = 0;
        next_code_point(std::string_view(text).substr(next), len);
        EXPECT_GT(columns(text.substr(0, next + len) + "…"), w);
    }
}

}  // namespace
}  // namespace qv::testing
