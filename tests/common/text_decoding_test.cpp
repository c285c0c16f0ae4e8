#include "common/text_decoding.h"

#include <gtest/gtest.h>

#include <optional>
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

// One replacement character per maximal start of a well-formed sequence, and one per byte that
// starts none.
TEST(TextDecoding, RepairPerSubpart) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"abc \xE6\xAA\xB8", "abc \xE6\xAA\xB8"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                                    // stray byte
        {"\xE6\xAA", "\xEF\xBF\xBD"},                                          // cut short at the end
        {"\xE6\xAA" "a", "\xEF\xBF\xBD" "a"},                                  // cut short by a letter
        {"\xF0\x9F\x8E\xE6\x97\xA5", "\xEF\xBF\xBD\xE6\x97\xA5"},              // cut short by a character
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                // overlong: no start at all
        {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},              // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xF1\x80\x80\xF1\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // two cut short in a row
    };
    for (const auto& [in, repaired] : cases)
        EXPECT_EQ(to_valid_utf8(in, Utf8Repair::per_subpart), repaired) << testing::PrintToString(std::string(in));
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

TEST(TextDecoding, StrictUtf16RefusesWhatTheLossyFormRepairs) {
    struct Case {
        std::vector<std::uint8_t> in;
        bool big_endian;
        std::optional<std::string> out;
    } cases[] = {
        {{0x41, 0x00, 0xB8, 0x6A, 0x3C, 0xD8, 0xB5, 0xDF}, false, "A\xE6\xAA\xB8\xF0\x9F\x8E\xB5"},
        {{0x00, 0x41, 0x6A, 0xB8}, true, "A\xE6\xAA\xB8"},
        {{}, false, ""},
        {{0x3C, 0xD8, 0x41, 0x00}, false, std::nullopt},  // high surrogate without its pair
        {{0x3C, 0xD8}, false, std::nullopt},              // high surrogate at the end
        {{0xB5, 0xDF}, false, std::nullopt},              // lone low surrogate
        {{0x41, 0x00, 0x42}, false, std::nullopt},        // odd last byte
    };
    for (const auto& c : cases) EXPECT_EQ(decode_utf16_strict(c.in, c.big_endian), c.out);
}

TEST(TextDecoding, ShiftJisAsTheWebDecodesIt) {
    struct Case {
        std::string_view in;
        std::optional<std::string_view> out;
    } cases[] = {
        {"abc\\~", "abc\\~"},                                     // 0x5C and 0x7E stay ASCII
        {"\x82\xA0\x8C\x8E", "\xE3\x81\x82\xE6\x9C\x88"},          // あ月
        {"\xB1\xDF", "\xEF\xBD\xB1\xEF\xBE\x9F"},                  // half-width katakana
        {"\x80", "\xC2\x80"},                                      // the one byte CP932 reads otherwise
        {"a\x80\x82\xA0", "a\xC2\x80\xE3\x81\x82"},
        {"\x81\x80", "\xC3\xB7"},                                  // 0x80 as a trail byte: ÷
        {"\xF0\x40", "\xEE\x80\x80"},                              // user-defined area: U+E000
        {"\x87\x40", "\xE2\x91\xA0"},                              // NEC row 13: ①
        {"\xA0", std::nullopt},
        {"\xFD", std::nullopt},
        {"\x82", std::nullopt},      // lead byte at the end
        {"\x82\x20", std::nullopt},  // lead byte before an ASCII byte
        {"\x85\x40", std::nullopt},  // unassigned pair
    };
    for (const auto& c : cases) {
        auto got = decode_shift_jis_strict(bytes(c.in));
        if (c.out) {
            ASSERT_TRUE(got) << testing::PrintToString(std::string(c.in));
            EXPECT_EQ(*got, *c.out);
        } else {
            EXPECT_FALSE(got) << testing::PrintToString(std::string(c.in));
        }
    }
}

TEST(TextDecoding, FirstInvalidByteAndWhiteSpaceTrim) {
    EXPECT_EQ(first_invalid_utf8("abc"), std::nullopt);
    EXPECT_EQ(first_invalid_utf8("ab\xE3\x81\x82\xFFz"), 5u);
    EXPECT_EQ(first_invalid_utf8("\xE3\x81"), 0u);
    EXPECT_EQ(trim_unicode_white_space(" \t128\r\n"), "128");
    // U+3000 ideographic space and U+00A0 at the ends; inner blanks stay.
    EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80" "a b\xC2\xA0"), "a b");
    EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80"), "");
    EXPECT_EQ(trim_unicode_white_space("\xE3\x81\x82"), "\xE3\x81\x82");
}

}  // namespace
}  // namespace qv
