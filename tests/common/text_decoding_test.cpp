#include "common/text_decoding.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(TextDecoding, Utf8ChecksAndRepairs) {
    struct Case {
        std::string_view in;
        bool valid;
        std::string_view repaired;
    } cases[] = {
        {"", true, ""},
        {"abc", true, "abc"},
        {"\xE6\xAA\xB8\xE6\xAA\xAC", true, "\xE6\xAA\xB8\xE6\xAA\xAC"},          // 檸檬
        {"\xF0\x9F\x8E\xB5", true, "\xF0\x9F\x8E\xB5"},                          // beyond the BMP
        {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},                              // stray byte
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                         // overlong
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},       // surrogate
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xE6\xAA", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                         // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << testing::PrintToString(std::string(c.in));
        EXPECT_EQ(to_valid_utf8(c.in), c.repaired) << testing::PrintToString(std::string(c.in));
    }
}

TEST(TextDecoding, CodePointsInOrder) {
    const std::string_view text = "a\xC3\xA9\xE2\x80\x94\xF0\x9F\x8E\xB5\xFFz";
    std::vector<char32_t> got;
    for (std::size_t i = 0; i < text.size();) got.push_back(next_code_point(text, i));
    EXPECT_EQ(got, (std::vector<char32_t>{U'a', U'\u00E9', U'\u2014', U'\U0001F3B5', kReplacementCharacter, U'z'}));
}

TEST(TextDecoding, Latin1AndUtf16) {
    EXPECT_EQ(decode_latin1(bytes("caf\xE9")), "caf\xC3\xA9");
    // "A", U+6AB8, U+1F3B5 as a pair, a lone high surrogate, a lone low one, an odd byte.
    const std::vector<std::uint8_t> le = {0x41, 0x00, 0xB8, 0x6A, 0x3C, 0xD8, 0xB5, 0xDF,
                                          0x3C, 0xD8, 0x41, 0x00, 0xB5, 0xDF, 0x7A};
    EXPECT_EQ(decode_utf16_lossy(le, false), "A\xE6\xAA\xB8\xF0\x9F\x8E\xB5\xEF\xBF\xBD" "A\xEF\xBF\xBD");
    const std::vector<std::uint8_t> be = {0x00, 0x41, 0x6A, 0xB8, 0xD8, 0x3C};
    EXPECT_EQ(decode_utf16_lossy(be, true), "A\xE6\xAA\xB8\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qv
