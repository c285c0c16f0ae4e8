/*
 * Tests a pull-style JSON reader, a record helper built on it, and a writer with pretty and
 * compact layouts. The caller asks the reader for the value it expects; the first error sticks,
 * later reads return empty values and loops end, so the helpers check for failure once, at the
 * end. parse_generic skips through a text to test acceptance, while dump rebuilds the values and
 * the error as one string, so that two ways of reading can be compared. Writer output is compared
 * with exact text and partly read back.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

// Reads any value and requires nothing after it; returns the error text or "".
std::string parse_generic(std::string_view text) {
    // No check is needed between these calls, since an error noted early is still there at the
    // end. finish turns anything left after the value into an error.
    JsonReader r(text);
    if (r.peek() == JsonReader::Kind::Invalid) r.fail_type("a value");
    r.skip_value();
    r.finish();
    return r.failed() ? r.error() : "";
}

// Messages are matched as substrings, so most rows leave the position open. Two rows pin it: the
// byte-order mark is refused at column 1, and in "{} x" the column 4 is that of the x.
TEST(JsonReader, AcceptsOnlyStrictJson) {
    struct Case {
        std::string text;
        const char* error;  // substring of the error, nullptr when accepted
    } cases[] = {
        {"{}", nullptr},
        {" \n\t{\"a\": [1, -2.5e3, true, false, null, \"x\"]}\r\n", nullptr},
        {"\"\\u00e9\\ud83c\\udfb5 日本\"", nullptr},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // byte-order mark
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters"},
        {"", "EOF while parsing a value"},
        {"   ", "EOF while parsing a value"},
        {"{\"a\":1,}", "trailing comma"},
        {"[1,]", "trailing comma"},
        {"[1 2]", "expected `,` or `]`"},
        {"{\"a\" 1}", "expected `:`"},
        {"{a:1}", "key must be a string"},
        {"[01]", "invalid number"},
        {"[1.]", "invalid number"},
        {"[-]", "invalid number"},
        {"[+1]", "expected value"},
        {"[NaN]", "expected value"},
        {"[tru]", "expected value"},
        {"[\"a\tb\"]", "control character"},
        {"[\"\\x\"]", "invalid escape"},
        {"[\"\\ud800\"]", "lone leading surrogate"},
        {"[\"\\udc00\"]", "lone trailing surrogate"},
        {"[\"\xC3\"]", "invalid UTF-8"},
        {"[\"\xED\xA0\x80\"]", "invalid UTF-8"},   // encoded surrogate
        {"[\"\xC0\xAF\"]", "invalid UTF-8"},       // overlong
        {"[\"\xF4\x90\x80\x80\"]", "invalid UTF-8"},  // above U+10FFFF
        {"[\"abc", "EOF while parsing a string"},
        {"{\"a\":", "EOF while parsing a value"},
        {"[1,", "EOF while parsing a list"},
    };
    for (const auto& c : cases) {
        std::string err = parse_generic(c.text);
        if (c.error == nullptr) {
            EXPECT_EQ(err, "") << c.text;
        } else {
            EXPECT_NE(err.find(c.error), std::string::npos) << c.text << " -> " << err;
        }
    }
}

// Exactly kMaxDepth levels pass. The far deeper inputs must end in an error instead of exhausting
// the stack. The nested objects are never closed, yet the limit is reported and not the missing
// end, because the reader meets the limit first.
TEST(JsonReader, LimitsNesting) {
    std::string ok = std::string(JsonReader::kMaxDepth, '[') + std::string(JsonReader::kMaxDepth, ']');
    EXPECT_EQ(parse_generic(ok), "");
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_NE(parse_generic(deep).find("recursion limit exceeded"), std::string::npos);
    std::string deep_objects;
    for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
    EXPECT_NE(parse_generic(deep_objects).find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonReader, ErrorsGiveLineAndColumnOfTheValue) {
    JsonReader r("{\n  \"port\": \"x\"\n}");
    ASSERT_TRUE(r.begin_object("struct S"));
    std::string key;
    ASSERT_TRUE(r.next_key(key));
    // The context supplies the "in struct S" part of the message. The column is where the value
    // starts: two blanks, six characters of key, a colon and a blank put the opening quote at
    // column 11.
    r.set_context("struct S");
    r.read_integer<std::uint16_t>("u16");
    EXPECT_EQ(r.error(), "invalid type: string \"x\", expected u16 in struct S at line 2 column 11");
    // After the first error every read is empty and loops end.
    EXPECT_FALSE(r.next_key(key));
    EXPECT_EQ(r.read_string("text"), "");
    EXPECT_FALSE(r.finish());
}

TEST(JsonReader, IntegersMustBeWholeAndInRange) {
    struct Case {
        const char* text;
        bool ok;
    };
    // finish runs before failed is read, so characters left after the number count as a failure
    // too.
    auto run_u16 = [](const char* text) {
        JsonReader r(text);
        std::uint16_t v = r.read_integer<std::uint16_t>("u16");
        r.finish();
        return std::make_pair(!r.failed(), v);
    };
    // The spelling decides, not only the value: 1.0 and 1e3 are whole numbers but are refused for
    // their fraction or exponent. -0 is accepted even for an unsigned type.
    Case u16_cases[] = {{"0", true},      {"8000", true},  {"65535", true}, {"65536", false}, {"70000", false},
                        {"-1", false},    {"1.0", false},  {"1e3", false},  {"\"80\"", false}, {"null", false},
                        {"99999999999999999999999", false}, {"-0", true}};
    for (const auto& c : u16_cases) EXPECT_EQ(run_u16(c.text).first, c.ok) << c.text;
    EXPECT_EQ(run_u16("8000").second, 8000);

    auto run_i32 = [](const char* text) {
        JsonReader r(text);
        std::int32_t v = r.read_integer<std::int32_t>("i32");
        r.finish();
        return std::make_pair(!r.failed(), v);
    };
    EXPECT_EQ(run_i32("-2147483648"), std::make_pair(true, INT32_MIN));
    EXPECT_EQ(run_i32("2147483647"), std::make_pair(true, INT32_MAX));
    EXPECT_FALSE(run_i32("2147483648").first);
    EXPECT_FALSE(run_i32("-2147483649").first);

    JsonReader r("18446744073709551615");
    EXPECT_EQ(r.read_integer<std::uint64_t>("u64"), UINT64_MAX);
    EXPECT_FALSE(r.failed());
    // One above the largest 64-bit value. The message quotes the digits as written, since the
    // number no longer fits the type.
    JsonReader over("18446744073709551616");
    over.read_integer<std::uint64_t>("u64");
    EXPECT_NE(over.error().find("invalid value: integer `18446744073709551616`, expected u64"), std::string::npos);
}

TEST(JsonReader, FloatsTakeAnyNumber) {
    struct Case {
        const char* text;
        // Values beyond the float range but within double, such as 1e39, become infinity without
        // an error, and tiny ones become 0. Only a number too large for double, such as 1e999
        // below, fails.
        float want;
    } cases[] = {
        {"0.65", 0.65f},   {"120", 120.0f},     {"-3.5e2", -350.0f}, {"1e39", HUGE_VALF},
        {"-1e300", -HUGE_VALF}, {"1e-50", 0.0f}, {"1e-999", 0.0f},  {"3.4028235e38", 3.4028235e38f},
    };
    for (const auto& c : cases) {
        JsonReader r(c.text);
        float got = r.read_f32("f32");
        EXPECT_FALSE(r.failed()) << c.text << r.error();
        EXPECT_EQ(got, c.want) << c.text;
    }
    JsonReader huge("1e999");
    huge.read_f32("f32");
    EXPECT_NE(huge.error().find("number out of range"), std::string::npos);
}

TEST(JsonFloats, ShortestTextReadsBackToTheSameFloat) {
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {450.0f, "450.0"}, {0.65f, "0.65"},     {8.0f, "8.0"},         {-0.5f, "-0.5"},
        {0.0f, "0.0"},     {123.456f, "123.456"}, {1e20f, "1e+20"},    {3.4028235e38f, "3.4028235e+38"},
        {100000.0f, "100000.0"}, {12000000.0f, "12000000.0"}, {-3e7f, "-30000000.0"}, {1e-7f, "1e-07"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_f32(c.value), c.text);

    // Random bit patterns across the whole float range.
    std::mt19937 rng(42);
    for (int i = 0; i < 200000; ++i) {
        float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        // Random bits also form NaN and infinities, for which JSON has no number.
        if (!std::isfinite(f)) continue;
        std::string text = format_f32(f);
        JsonReader r(text);
        float back = r.read_f32("f32");
        ASSERT_FALSE(r.failed()) << text;
        // Comparing bits instead of values tells -0.0 from 0.0, which == would treat as equal.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << text;
    }
}

TEST(JsonReader, StringsDecodeEscapes) {
    // The raw literal leaves the backslashes for the reader to decode. The pair d83c, dfb5 joins
    // into one code point: 0x10000 + 0x3c * 0x400 + 0x3b5 = 0x1F3B5, which takes four bytes in
    // UTF-8.
    JsonReader r(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u3042", "\ud83c\udfb5", "日本語"])");
    ASSERT_TRUE(r.begin_array("list"));
    std::vector<std::string> got;
    while (r.next_element()) got.push_back(r.read_string("text"));
    ASSERT_TRUE(r.finish()) << r.error();
    EXPECT_EQ(got, (std::vector<std::string>{"a\"b\\c/d\b\f\n\r\t", "é\xE3\x81\x82", "\xF0\x9F\x8E\xB5", "日本語"}));
}

struct Pair {
    std::string name;
    std::uint16_t port = 0;
};

std::string read_pair(std::string_view text, bool allow_array, Pair& out, std::uint64_t& seen) {
    static constexpr std::string_view kFields[] = {"name", "port"};
    JsonReader r(text);
    // The callback receives the index into kFields and must read exactly that field's value. Bit i
    // of the result tells that field i was present: name alone gives 1, port alone 2, both 3.
    seen = read_json_record(r, "struct Pair", kFields, allow_array, [&](std::size_t i) {
        if (i == 0) out.name = r.read_string("a string");
        else out.port = r.read_integer<std::uint16_t>("u16");
    });
    r.finish();
    return r.failed() ? r.error() : "";
}

TEST(JsonRecord, ObjectOrArrayWithStrictKeys) {
    // Absent fields are no error; they only leave their bit clear, so the caller can decide.
    // Unknown keys are skipped, but a repeated key is refused even when it is unknown. An array
    // fills the fields in order and may be shorter than the record, never longer.
    struct Case {
        const char* text;
        bool allow_array;
        const char* error;
        std::uint64_t seen;
    } cases[] = {
        {R"({"name":"a","port":1})", false, nullptr, 3},
        {R"({"port":1,"name":"a"})", false, nullptr, 3},
        {R"({"port":1,"extra":{"deep":[1,2]},"other":null})", false, nullptr, 2},
        {R"({"name":"a","name":"b"})", false, "duplicate field `name` in struct Pair", 0},
        {R"({"x":1,"x":2})", false, "duplicate field `x`", 0},
        {R"(["a",1])", true, nullptr, 3},
        {R"(["a"])", true, nullptr, 1},
        {R"(["a",1,2])", true, "invalid length 3, expected struct Pair with 2 elements", 0},
        {R"(["a",1])", false, "invalid type: sequence, expected struct Pair", 0},
        {R"("a")", true, "invalid type: string \"a\", expected struct Pair", 0},
        {R"({"port":"1"})", false, "expected u16 in struct Pair at line 1 column 9", 0},
    };
    for (const auto& c : cases) {
        Pair p;
        std::uint64_t seen = 0;
        std::string err = read_pair(c.text, c.allow_array, p, seen);
        if (c.error == nullptr) {
            EXPECT_EQ(err, "") << c.text;
            // seen is compared for accepted rows only; the 0 in the failing rows is a filler.
            EXPECT_EQ(seen, c.seen) << c.text;
        } else {
            EXPECT_NE(err.find(c.error), std::string::npos) << c.text << " -> " << err;
        }
    }
}

TEST(JsonReader, HostileInputNeverCrashes) {
    std::string good = R"({"a": [1, 2.5, "x\u00e9", {"b": null, "c": [true, false]}], "d": "日本"})";
    // The outer object closes with the very last byte, so no shorter prefix can be a complete
    // document, not even the empty one at n = 0.
    for (std::size_t n = 0; n < good.size(); ++n) {
        EXPECT_NE(parse_generic(good.substr(0, n)), "") << n;  // every truncation is an error
    }
    // The fixed seed makes a failing input repeatable. The results are ignored here: the mutated
    // text may or may not be valid, and the test is that parsing returns at all.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(rng() % 200, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        parse_generic(bytes);
        // Random mutations of a valid document reach deeper paths than pure noise.
        std::string m = good;
        for (int k = 0; k < 3; ++k) m[rng() % m.size()] = static_cast<char>(rng());
        parse_generic(m);
    }
    std::string huge = "[" ;
    for (int i = 0; i < 300000; ++i) huge += "\"some text\",";
    // Ends the list with an element, since the last string left a comma behind and a trailing
    // comma would be refused.
    huge += "1]";
    EXPECT_EQ(parse_generic(huge), "");
    EXPECT_NE(parse_generic(std::string(20'000'000, ' ')), "");
}

// Hands the text out a few bytes at a time.
class PieceSource final : public JsonSource {
public:
    PieceSource(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}
    std::expected<std::size_t, std::string> read(char* into, std::size_t n) override {
        // Gives at most piece_ bytes even when more are asked for. Ten bytes in pieces of 7 come
        // as 7, then 3, then 0, and the 0 tells the reader that the text has ended.
        const std::size_t k = std::min({n, piece_, text_.size() - at_});
        std::memcpy(into, text_.data() + at_, k);
        at_ += k;
        return k;
    }

private:
    // Only a view: the text must outlive the source.
    std::string_view text_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

// Everything a reader makes of a text through the typed calls: the values, and the error.
void dump_value(JsonReader& r, std::string& out) {
    // peek picks the typed call that fits the next value, so a type mismatch cannot arise here and
    // errors come from the text itself.
    switch (r.peek()) {
        case JsonReader::Kind::Null: r.take_null(); out += "null;"; break;
        case JsonReader::Kind::Bool: out += r.read_bool("bool") ? "true;" : "false;"; break;
        case JsonReader::Kind::Number: out += std::to_string(r.read_f64("f64")) + ";"; break;
        case JsonReader::Kind::String: out += "\"" + r.read_string("text") + "\";"; break;
        case JsonReader::Kind::Array:
            // The result can be ignored: after an error next_element returns false, so the loop
            // below ends at once.
            r.begin_array("list");
            out += "[";
            while (r.next_element()) dump_value(r, out);
            out += "]";
            break;
        case JsonReader::Kind::Object: {
            r.begin_object("map");
            out += "{";
            std::string key;
            while (r.next_key(key)) {
                // A key is reported where it stands even when a window's worth of blanks follows it.
                if (key == "bad") r.fail_at_key("a key reported where it stands");
                out += key + ":";
                dump_value(r, out);
            }
            out += "}";
            break;
        }
        // Recording an error here is what makes the loops of the enclosing arrays and objects
        // stop.
        case JsonReader::Kind::Invalid: r.fail_type("a value"); break;
    }
}

std::string dump(JsonReader& r) {
    std::string out;
    dump_value(r, out);
    r.finish();
    // The error follows the bar, so two dumps are equal only if values, message and position all
    // agree. An accepted text ends in a bare bar.
    return out + "|" + r.error();
}

TEST(JsonReader, ReadingFromASourceGivesTheSameAnswersAsTheWholeText) {
    // The long run pushes a three-byte character and a pair of escapes far into the string, where
    // reading in pieces has to carry on correctly. The second use of this text adds an invalid
    // byte after it.
    const std::string long_text = std::string(300'000, 'a') + "\xE6\x97\xA5\\u00e9\\ud83c\\udfb5" + std::string(5, 'b');
    std::vector<std::string> texts = {
        "{}", " \n\t{\"a\": [1, -2.5e3, true, false, null, \"x\"]}\r\n", "\"\\u00e9\\ud83c\\udfb5 日本\"",
        "{} x", "", "   ", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "[01]", "[1.]", "[-]", "[+1]", "[tru]", "[nul]",
        "[\"a\tb\"]", "[\"\\x\"]", "[\"\\ud800\"]", "[\"\\udc00\"]", "[\"\xC3\"]", "[\"\xE6\x97\"]", "[\"abc",
        "{\"a\":", "[1,", "[\"\\u12", "123456789012345678901234567890e-5",
        "[\n  1,\n  {\"日本\": \"語\",\n   \"bad\": 2}\n]",
        "{\"x\": [1,\n2,\n\"y\"],\n \"bad\"" + std::string(600'000, ' ') + ": 1}",
        "[\"" + long_text + "\"]",
        "[\"" + long_text + "\xFF\"]",
        std::string(100, '[') + std::string(100, ']'),
    };
    for (const std::string& h : qv::testing::hostile_inputs("{\"tracks\": [{\"path\": \"/a\", \"bpm\": 1.5}]}")) texts.push_back(h);
    for (const std::string& text : texts) {
        // Reading from memory sets the reference, so no expected results have to be written down
        // for these texts.
        JsonReader whole(text);
        const std::string expected = dump(whole);
        // Short texts are cut down to single bytes, which splits characters, escapes, numbers and
        // keywords at each possible place. Long texts get large pieces to keep the number of reads
        // small.
        const std::vector<std::size_t> pieces =
            text.size() < 2000 ? std::vector<std::size_t>{1, 2, 3, 7, 64} : std::vector<std::size_t>{4096, 100'000};
        for (std::size_t piece : pieces) {
            PieceSource source(text, piece);
            JsonReader r(source);
            ASSERT_EQ(dump(r), expected) << text.substr(0, 80) << " in pieces of " << piece;
        }
    }
}

// The source's failure is the reader's error, where the reading stopped.
TEST(JsonReader, ASourceThatFailsIsAReadingError) {
    class Failing final : public JsonSource {
    public:
        std::expected<std::size_t, std::string> read(char* into, std::size_t n) override {
            if (given_) return std::unexpected("Input/output error (os error 5)");
            given_ = true;
            // The first read delivers this start, the second fails. The second line holds a blank,
            // 2, a comma and a blank, so reading stops at column 5.
            const std::string_view start = "{\"a\": [1,\n 2, ";
            std::memcpy(into, start.data(), std::min(n, start.size()));
            return std::min(n, start.size());
        }

    private:
        bool given_ = false;
    } source;
    JsonReader r(source);
    // The closing brackets come from dump_value, which writes them once its loops end; the source
    // never delivered any. The numbers show six decimals because of std::to_string.
    EXPECT_EQ(dump(r), "{a:[1.000000;2.000000;]}|Input/output error (os error 5) at line 2 column 5");
}

TEST(JsonWriter, PrettyLayout) {
    JsonWriter w;
    w.begin_object();
    w.key("path");
    EXPECT_TRUE(w.string("C:\\曲\\\"a\"\n\x01.mp3"));
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.key("obj");
    w.begin_object();
    w.end_object();
    w.key("list");
    w.begin_array();
    w.f32(450.0f);
    // JSON has no NaN, so it is written as null, the same as the absent value on the next line.
    w.f32(std::numeric_limits<float>::quiet_NaN());
    w.optional_f32(std::nullopt);
    w.begin_object();
    w.key("n");
    w.integer(-5);
    w.key("u");
    w.unsigned_integer(UINT64_MAX);
    w.key("b");
    w.boolean(true);
    w.end_object();
    w.end_array();
    w.end_object();
    EXPECT_EQ(w.text(),
              "{\n"
              "  \"path\": \"C:\\\\曲\\\\\\\"a\\\"\\n\\u0001.mp3\",\n"
              "  \"empty\": [],\n"
              "  \"obj\": {},\n"
              "  \"list\": [\n"
              "    450.0,\n"
              "    null,\n"
              "    null,\n"
              "    {\n"
              "      \"n\": -5,\n"
              "      \"u\": 18446744073709551615,\n"
              "      \"b\": true\n"
              "    }\n"
              "  ]\n"
              "}");
    // What the writer escapes, the reader restores.
    JsonReader r(w.text());
    // Reads only the first member back, which is the one with the escapes, and leaves the rest of
    // the document unread.
    r.begin_object("map");
    std::string key;
    r.next_key(key);
    EXPECT_EQ(r.read_string("text"), "C:\\曲\\\"a\"\n\x01.mp3");
}

TEST(JsonWriter, RefusesInvalidUtf8) {
    JsonWriter w;
    // The return value is the only sign of the refusal, so callers have to look at it.
    EXPECT_FALSE(w.string("bad \xFF byte"));
    EXPECT_TRUE(is_valid_utf8("ok é 日本 \xF0\x9F\x8E\xB5"));
    // The first byte announces a three-byte character, but only two bytes are there.
    EXPECT_FALSE(is_valid_utf8("\xE3\x81"));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(JsonCompact, NoWhiteSpaceDoublesAndWideIntegers) {
    // The flag selects the compact layout: no blanks or line breaks, as the expected text shows.
    JsonWriter w(true);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.f64(0.1);
    w.f64(1.0 / 3.0);
    w.f64(2.0);
    w.f64(1e300);
    w.f64(std::numeric_limits<double>::quiet_NaN());
    w.end_array();
    w.key("n");
    // All bits set is the largest 128-bit value, 2^128 - 1, far beyond what a double could hold
    // exactly.
    w.unsigned_integer128(~Uint128{0});
    w.key("e");
    w.begin_object();
    w.end_object();
    w.end_object();
    EXPECT_EQ(w.text(), "{\"a\":[0.1,0.3333333333333333,2.0,1e+300,null],\"n\":340282366920938463463374607431768211455,"
                        "\"e\":{}}");

    JsonReader r(w.text());
    std::string key;
    ASSERT_TRUE(r.begin_object("x"));
    ASSERT_TRUE(r.next_key(key));
    ASSERT_TRUE(r.begin_array("x"));
    std::vector<double> values;
    while (r.next_element()) {
        // take_null consumes a null and says so, or leaves the value for the next read. The NaN
        // written above comes back as null and is skipped, so five elements give four values.
        if (r.take_null()) continue;
        values.push_back(r.read_f64("f64"));
    }
    EXPECT_EQ(values, (std::vector<double>{0.1, 1.0 / 3.0, 2.0, 1e300}));
    ASSERT_TRUE(r.next_key(key));
    EXPECT_EQ(r.read_uint128("u128"), ~Uint128{0});
}

TEST(JsonCompact, WideIntegerAndDoubleLimits) {
    struct Case {
        const char* text;
        std::optional<Uint128> value;
    };
    // 2^64 is the first value that needs more than 64 bits, and 2^128 the first that no longer
    // fits. As with the narrower types, -0 is accepted and 1.0 is not.
    const Case cases[] = {
        {"0", Uint128{0}},
        {"-0", Uint128{0}},
        {"18446744073709551616", Uint128{1} << 64},
        {"340282366920938463463374607431768211456", std::nullopt},  // 2^128
        {"-1", std::nullopt},
        {"1.0", std::nullopt},
        {"\"5\"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonReader r(c.text);
        auto v = r.read_uint128("u128");
        EXPECT_EQ(r.failed(), !c.value.has_value());
        if (c.value) {
            EXPECT_EQ(v, c.value);
        }
    }
    // The two ends differ: a number too small for double becomes 0 without an error, while one too
    // large is refused.
    JsonReader tiny("1e-400");
    EXPECT_EQ(tiny.read_f64("f64"), 0.0);
    JsonReader huge("-1e400");
    huge.read_f64("f64");
    EXPECT_TRUE(huge.failed());  // beyond even the double range
    JsonReader plain("-2.5E-3");
    EXPECT_EQ(plain.read_f64("f64"), -0.0025);
    // 2^64 + 5 has bits in both 64-bit halves, so printing just one of them would give the wrong
    // digits.
    EXPECT_EQ(uint128_to_string((Uint128{1} << 64) + 5), "18446744073709551621");
}

}  // namespace
}  // namespace qv
