/*
 * Reads JSON piece by piece from a sliding window and writes JSON by appending to one string. The
 * reader looks at the next byte to learn the kind of value, then a read method scans it and moves
 * pos_ past it. A refill can shift the window, so a place that must outlive one is kept as an
 * absolute position or corrected by the distance moved. The first failure is kept with its line
 * and column and later ones are ignored. The writer holds one flag per open container to place
 * commas and line breaks.
 */
#include "common/json.h"

#include "common/text_decoding.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reader

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// memcpy allows an unaligned address. Byte order does not matter, because the users of the word
// test or count all eight bytes alike.
std::uint64_t load8(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}

// Whether any of the eight bytes needs a closer look inside a string: a quote, a backslash, a
// control character or a byte of a multi-byte character.
bool has_special(std::uint64_t x) {
    // A zero byte borrows and gets its top bit set, while ~v rules out bytes that had it set
    // before. The borrow can mark a higher byte wrongly, but only above a real zero, so the
    // yes-or-no answer stays exact.
    const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHighs;
    return ((x & kHighs) | has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\')) | below_space) != 0;
}

// The length of the multi-byte character at s[i], or 0 when it is not valid UTF-8 there (cut short
// by the end included). Most characters of Japanese text take the first branch.
std::size_t utf8_length_at(const char* s, std::size_t i, std::size_t n) {
    const auto b = static_cast<unsigned char>(s[i]);
    const auto follows = [&](std::size_t k) { return (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    // After these lead bytes any two continuation bytes are valid. E0, ED and the four-byte leads
    // restrict their second byte, so they go to the full check below.
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return i + 3 <= n && follows(1) && follows(2) ? 3 : 0;
    if (b >= 0xC2 && b <= 0xDF) return i + 2 <= n && follows(1) ? 2 : 0;
    return utf8_sequence_length(std::string_view(s, n), i);
}

// Characters (not continuation bytes) among `n` bytes.
std::size_t count_characters(const char* p, std::size_t n) {
    std::size_t continuation = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The shift brings bit 6 of each byte under its bit 7. The three bytes E3 81 82 hold two
        // continuation bytes and so count as one character.
        const std::uint64_t x = load8(p + i);
        // 10xxxxxx: the top bit set and the next one clear.
        continuation += static_cast<std::size_t>(__builtin_popcountll(x & ~(x << 1) & kHighs));
    }
    for (; i < n; ++i) continuation += (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
    return n - continuation;
}

}  // namespace

namespace {

// Room in `buffer` for `n` bytes, keeping what it holds; the new room is not cleared, since it is
// always read into before it is looked at.
void grow_window(std::string& buffer, std::size_t n) {
    buffer.resize_and_overwrite(n, [](char*, std::size_t size) { return size; });
}

}  // namespace

// The size of buffer_ is the room of the window and text_ is the part filled so far. It starts
// empty, so nothing is read from the source until the first refill.
JsonReader::JsonReader(JsonSource& source) : source_(&source) {
    grow_window(buffer_, kWindow);
    text_ = std::string_view(buffer_.data(), 0);
}

// Reads more input behind what the window holds. Only a full window lets go of the bytes before
// `keep`, and then all indices shift down by `moved`, which can be non-zero even when `more` is
// false. Callers must correct their own indices and must not go on using pointers or views taken
// before the call. Without a source, after its end or after a failure it does nothing.
JsonReader::Refill JsonReader::refill(std::size_t keep) {
    Refill r;
    if (!source_ || source_ended_ || failed_) return r;
    if (text_.size() == buffer_.size()) {
        // A key whose repetition may still be reported stays in the window.
        if (key_pending_ && key_offset_ < keep) keep = key_offset_;
        if (keep > text_.size()) keep = text_.size();
        // The line and column of what is let go, for the messages about what comes later.
        const char* p = buffer_.data();
        // Only the part being dropped is scanned, so line_ and column_ keep describing the first
        // byte of the window. Dropping "ab\ncd" adds one line and leaves column 3, the place right
        // after "cd".
        std::size_t newlines = 0;
        const char* last_newline = nullptr;
        for (const char* q = p;
             (q = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(p + keep - q)))); ++q) {
            ++newlines;
            last_newline = q;
        }
        if (last_newline) {
            line_ += newlines;
            column_ = 1 + count_characters(last_newline + 1, static_cast<std::size_t>(p + keep - last_newline - 1));
        } else {
            column_ += count_characters(p, keep);
        }
        const std::size_t kept = text_.size() - keep;
        std::memmove(buffer_.data(), p + keep, kept);
        consumed_ += keep;
        // The indices are unsigned. The key offset may lie before `keep` once its key is no longer
        // pending, so it stops at 0 instead of wrapping round.
        pos_ -= std::min(pos_, keep);
        key_offset_ -= std::min(key_offset_, keep);
        text_ = std::string_view(buffer_.data(), kept);
        r.moved = keep;
        // A value longer than half the window gets a larger one.
        if (kept > buffer_.size() / 2) grow_window(buffer_, buffer_.size() * 2);
    }
    const std::size_t filled = text_.size();
    auto got = source_->read(buffer_.data() + filled, buffer_.size() - filled);
    if (!got) {
        source_ended_ = true;
        fail_at(pos_, got.error());
        return r;
    }
    text_ = std::string_view(buffer_.data(), filled + *got);
    if (*got == 0) source_ended_ = true;
    r.more = *got > 0;
    return r;
}

// False when the input ends before `n` bytes are there; what did arrive stays readable from pos_
// on.
bool JsonReader::ensure(std::size_t n) {
    while (text_.size() - pos_ < n)
        if (!refill(pos_).more) return false;
    return true;
}

void JsonReader::skip_ws_from_here() {
    for (;;) {
        const char* s = text_.data();
        const std::size_t n = text_.size();
        std::size_t i = pos_;
        while (i < n) {
            const auto c = static_cast<unsigned char>(s[i]);
            // Most calls end on a byte above the blank, which the first test settles. Other
            // control characters are no JSON whitespace and stop the loop as well.
            if (c > ' ' || !is_ws(static_cast<char>(c))) break;
            ++i;
            // Indentation comes in runs of blanks after a line break.
            while (i + 8 <= n && load8(s + i) == kOnes * ' ') i += 8;
        }
        // pos_ moves before the refill, so blanks already passed need not be kept in the window.
        // The loop then starts again from pos_, which the refill has adjusted.
        pos_ = i;
        if (i < n || !refill(pos_).more) return;
    }
}

// Decides by the first byte alone, so `nope` is reported as Null and is refused only when the
// literal is consumed. Invalid covers an earlier failure, the end of the input and a byte that
// starts no value.
JsonReader::Kind JsonReader::peek() {
    if (failed_) return Kind::Invalid;
    // The value of the last key begins here, so a refill no longer has to hold that key in the
    // window.
    key_pending_ = false;
    skip_ws();
    if (pos_ >= text_.size()) return Kind::Invalid;
    char c = text_[pos_];
    switch (c) {
        case 'n': return Kind::Null;
        case 't':
        case 'f': return Kind::Bool;
        case '"': return Kind::String;
        case '[': return Kind::Array;
        case '{': return Kind::Object;
        default: return (c == '-' || is_digit(c)) ? Kind::Number : Kind::Invalid;
    }
}

// `offset` is an index into the current window, not an absolute position. Counting starts from
// line_ and column_, which stand for the window's first byte, and runs up to the offset.
void JsonReader::fail_at(std::size_t offset, std::string_view message) {
    // The first failure wins. Callers up the chain can report their own without hiding the cause.
    if (failed_) return;
    failed_ = true;
    std::size_t line = line_;
    std::size_t column = column_;
    std::size_t end = offset < text_.size() ? offset : text_.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
            ++column;  // count characters, not bytes
        }
    }
    error_.assign(message);
    // The context is left out when the message already names it.
    if (!context_.empty() && message.find(context_) == std::string_view::npos) {
        error_ += " in ";
        error_ += context_;
    }
    error_ += " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Blanks are skipped first, so that the reported column is that of the next token and not of the
// gap before it.
void JsonReader::fail(std::string_view message) {
    skip_ws();
    fail_at(pos_, message);
}

// Scans the next value to describe it, then puts pos_ back so that nothing is consumed. A broken
// string records its own failure while it is scanned, and that one then stands instead of the
// caller's type message.
std::string JsonReader::describe_next() {
    skip_ws();
    if (pos_ >= text_.size()) return "end of file";
    // Scanning can slide the window, so the start is kept as an absolute position.
    const std::size_t save = position();
    std::string out;
    switch (peek()) {
        case Kind::Null: out = "null"; break;
        case Kind::Bool: out = text_[pos_] == 't' ? "boolean `true`" : "boolean `false`"; break;
        case Kind::Array: out = "sequence"; break;
        case Kind::Object: out = "map"; break;
        case Kind::Number: {
            NumberText n;
            if (scan_number(n)) {
                out = (n.integer ? "integer `" : "floating point `") + std::string(n.text) + "`";
            } else {
                out = "invalid number";
            }
            break;
        }
        case Kind::String: {
            std::string s;
            if (scan_string(&s)) {
                if (s.size() > 40) {
                    // Steps back to the first byte of a character so that none is split. With
                    // three-byte characters byte 40 lies inside the fourteenth, so the cut moves
                    // to 39 and thirteen remain.
                    std::size_t cut = 40;
                    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
                    s = s.substr(0, cut) + "…";
                }
                out = "string \"" + s + "\"";
            } else {
                out = "invalid string";
            }
            break;
        }
        case Kind::Invalid: out = "invalid character"; break;
    }
    pos_ = index_of(save);
    return out;
}

// Tells three cases apart: no input left, a byte that starts no value, and a valid start of the
// wrong kind. The message points at the start of the value, even if describing it moved the
// window.
void JsonReader::fail_type(std::string_view expected) {
    if (failed_) return;
    skip_ws();
    const std::size_t start = position();
    if (pos_ >= text_.size()) {
        fail_at(pos_, "EOF while parsing a value");
        return;
    }
    if (peek() == Kind::Invalid) {
        fail_at(index_of(start), "expected value");
        return;
    }
    std::string what = describe_next();
    fail_at(index_of(start), "invalid type: " + what + ", expected " + std::string(expected));
}

bool JsonReader::consume_literal(std::string_view word) {
    // The result can be ignored: when the input ends early, the substring is shorter and does not
    // compare equal.
    ensure(word.size());
    if (text_.substr(pos_, word.size()) == word) {
        // What follows the word is not looked at. In `nullx` the x is left for the next separator
        // or end check to refuse.
        pos_ += word.size();
        return true;
    }
    return false;
}

// Leaves pos_ on the first character until the whole number is accepted, so refills keep its start
// and a caller can still point at it. Returns false without recording a failure, which is up to
// the caller.
bool JsonReader::scan_number(NumberText& out) {
    // First the whole run of characters a number may hold (reading on where the window ends),
    // then the number's grammar within it.
    std::size_t end = pos_;
    for (;;) {
        while (end < text_.size()) {
            const char c = text_[end];
            if (!is_digit(c) && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') break;
            ++end;
        }
        if (end < text_.size()) break;
        const Refill r = refill(pos_);
        // `end` is a plain index, so it has to follow the bytes that the refill moved down.
        end -= r.moved;
        if (!r.more) break;
    }
    std::size_t start = pos_;
    std::size_t i = pos_;
    std::size_t n = end;
    out = {};
    if (i < n && text_[i] == '-') {
        out.negative = true;
        ++i;
    }
    if (i >= n || !is_digit(text_[i])) return false;
    if (text_[i] == '0') {
        ++i;
        // `0`, `0.5` and `-0` pass, `01` does not.
        if (i < n && is_digit(text_[i])) return false;  // leading zero
    } else {
        while (i < n && is_digit(text_[i])) ++i;
    }
    if (i < n && text_[i] == '.') {
        out.integer = false;
        ++i;
        if (i >= n || !is_digit(text_[i])) return false;
        while (i < n && is_digit(text_[i])) ++i;
    }
    if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
        out.integer = false;
        ++i;
        if (i < n && (text_[i] == '+' || text_[i] == '-')) ++i;
        if (i >= n || !is_digit(text_[i])) return false;
        while (i < n && is_digit(text_[i])) ++i;
    }
    // The text is a view into the window and must be used before anything reads on. The run may
    // hold more than the grammar took: `1-2` gives `1` and leaves pos_ on the minus.
    out.text = text_.substr(start, i - start);
    pos_ = i;
    return true;
}

// Reads the string at pos_ (which holds the opening quote) into *out (when not null).
bool JsonReader::scan_string(std::string* out) {
    // pos_ stays on the opening quote until the closing one is found, so each refill keeps the
    // string from its start and a long one makes the window grow. With a null `out` the string is
    // checked all the same.
    std::size_t i = pos_ + 1;
    if (out) out->clear();
    while (true) {
        const char* s = text_.data();
        std::size_t n = text_.size();
        std::size_t run = i;
        bool cut = false;  // the window ends inside a character
        while (i < n) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x80) {
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++i;
                // Plain ASCII comes in runs: eight bytes at a time while it lasts.
                while (i + 8 <= n && !has_special(load8(s + i))) i += 8;
                continue;
            }
            std::size_t len = utf8_length_at(s, i, n);
            if (len == 0) {
                // A character has at most four bytes, so only with fewer than four left can the
                // window have cut it. It is then tried again after a refill; once the source has
                // ended, the same bytes are an error.
                if (n - i < 4 && source_ && !source_ended_) {
                    cut = true;
                    break;
                }
                fail_at(i, "invalid UTF-8 in string");
                return false;
            }
            i += len;
        }
        // The run is copied before any refill, because the refill may move or replace the memory
        // that s points to. The next round starts a new run at the adjusted i.
        if (out) out->append(s + run, i - run);
        if (i >= n || cut) {
            const Refill r = refill(pos_);
            i -= r.moved;
            if (r.more) continue;
            if (failed_) return false;
            // Nothing more will come. If i is at the end, the closing quote is missing; otherwise
            // the remaining bytes are an unfinished character.
            fail_at(i, i >= text_.size() ? "EOF while parsing a string" : "invalid UTF-8 in string");
            return false;
        }
        char c = s[i];
        if (c == '"') {
            pos_ = i + 1;
            return true;
        }
        if (c != '\\') {
            fail_at(i, "control character (\\u0000-\\u001F) found while parsing a string");
            return false;
        }
        // An escape is at most twelve bytes (a surrogate pair): have them in the window.
        if (n - i < 12) {
            // Several refills may be needed, so the backslash is remembered by its absolute
            // position. Fewer than twelve bytes are fine near the end of the input, as the checks
            // below test the bounds themselves.
            const std::size_t from = consumed_ + i;
            while (text_.size() - index_of(from) < 12)
                if (!refill(pos_).more) break;
            if (failed_) return false;
            i = index_of(from);
            s = text_.data();
            n = text_.size();
        }
        if (i + 1 >= n) {
            fail_at(i + 1, "EOF while parsing a string");
            return false;
        }
        char e = s[i + 1];
        i += 2;
        char simple = 0;
        switch (e) {
            case '"': simple = '"'; break;
            case '\\': simple = '\\'; break;
            case '/': simple = '/'; break;
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            case 'u': break;
            default: fail_at(i - 1, "invalid escape"); return false;
        }
        if (simple) {
            if (out) out->push_back(simple);
            continue;
        }
        // Reads four hex digits at `at`; false when fewer are left or one is no hex digit.
        auto hex4 = [&](std::size_t at, std::uint32_t& v) {
            if (at + 4 > n) return false;
            v = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                int h = hex_value(s[at + k]);
                if (h < 0) return false;
                v = v * 16 + static_cast<std::uint32_t>(h);
            }
            return true;
        };
        std::uint32_t cp = 0;
        if (!hex4(i, cp)) {
            fail_at(i, "invalid escape");
            return false;
        }
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // i is already past the four digits, so i - 6 is the backslash of this escape.
            fail_at(i - 6, "lone trailing surrogate in hex escape");
            return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            // The bounds test comes first, as the tests after it read s[i] and s[i + 1]. A leading
            // surrogate must be followed directly by an escape from DC00 to DFFF.
            if (i + 2 > n || s[i] != '\\' || s[i + 1] != 'u' || !hex4(i + 2, low) || low < 0xDC00 || low > 0xDFFF) {
                fail_at(i - 6, "lone leading surrogate in hex escape");
                return false;
            }
            i += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, cp);
    }
}

// For a value of another kind this returns false without a failure and leaves the value in place,
// so a caller can try null first and then read the real type. A word that starts with n but is not
// `null` is a failure.
bool JsonReader::take_null() {
    if (peek() != Kind::Null) return false;
    if (!consume_literal("null")) {
        fail("expected value");
        return false;
    }
    return true;
}

// False is also the result of a failure, so a caller has to check for that separately.
bool JsonReader::read_bool(std::string_view expected) {
    if (peek() != Kind::Bool) {
        fail_type(expected);
        return false;
    }
    if (consume_literal("true")) return true;
    if (consume_literal("false")) return false;
    fail("expected value");
    return false;
}

std::string JsonReader::read_string(std::string_view expected) {
    std::string out;
    read_string_into(out, expected);
    return out;
}

// Reuses the caller's string. On failure it is cleared, so a half-read text never gets out.
bool JsonReader::read_string_into(std::string& out, std::string_view expected) {
    out.clear();
    if (peek() != Kind::String) {
        fail_type(expected);
        return false;
    }
    if (!scan_string(&out)) {
        out.clear();
        return false;
    }
    return true;
}

// `start` is handed back as an absolute position, so the callers can place a range error on the
// first digit or sign even after a refill.
bool JsonReader::scan_integer(NumberText& n, std::size_t& start, std::string_view expected) {
    if (peek() != Kind::Number) {
        fail_type(expected);
        return false;
    }
    start = position();
    if (!scan_number(n)) {
        fail_at(index_of(start), "invalid number");
        return false;
    }
    // Goes by the spelling and not the value: `1.0` and `1e3` are refused although they are whole.
    if (!n.integer) {
        fail_at(index_of(start), "invalid type: floating point `" + std::string(n.text) + "`, expected " + std::string(expected));
        return false;
    }
    return true;
}

// Text too large for 64 bits and a value outside min to max end in the same message. The result is
// 0 on failure, which a written 0 gives as well.
std::int64_t JsonReader::read_int(std::int64_t min, std::int64_t max, std::string_view expected) {
    std::size_t start = 0;
    NumberText n;
    if (!scan_integer(n, start, expected)) return 0;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
    if (ec != std::errc() || p != n.text.data() + n.text.size() || v < min || v > max) {
        fail_at(index_of(start), "invalid value: integer `" + std::string(n.text) + "`, expected " + std::string(expected));
        return 0;
    }
    return v;
}

std::uint64_t JsonReader::read_uint(std::uint64_t max, std::string_view expected) {
    std::size_t start = 0;
    NumberText n;
    if (!scan_integer(n, start, expected)) return 0;
    std::uint64_t v = 0;
    std::from_chars_result r{};
    // from_chars takes no minus sign for an unsigned type, so negative text is not given to it.
    if (!n.negative) r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
    if (n.negative || r.ec != std::errc() || r.ptr != n.text.data() + n.text.size() || v > max) {
        // With leading zeros refused, `-0` is the only negative spelling whose value is 0.
        if (n.text == "-0") return 0;
        fail_at(index_of(start), "invalid value: integer `" + std::string(n.text) + "`, expected " + std::string(expected));
        return 0;
    }
    return v;
}

std::optional<Uint128> JsonReader::read_uint128(std::string_view expected) {
    std::size_t start = 0;
    NumberText n;
    if (!scan_integer(n, start, expected)) return std::nullopt;
    if (n.text == "-0") return Uint128{0};
    const Uint128 max = ~Uint128{0};
    Uint128 v = 0;
    // A negative number is ruled out before the loop, which would otherwise treat the minus sign
    // as a digit.
    bool ok = !n.negative;
    for (char c : n.text) {
        if (!ok) break;
        const auto digit = static_cast<unsigned>(c - '0');
        // Tests for overflow before it can happen. With a maximum of 255, v = 25 and digit 5 pass
        // since 250 / 10 is 25, while digit 6 fails since 249 / 10 is 24.
        if (v > (max - digit) / 10) ok = false;
        else v = v * 10 + digit;
    }
    if (!ok) {
        fail_at(index_of(start), "invalid value: integer `" + std::string(n.text) + "`, expected " + std::string(expected));
        return std::nullopt;
    }
    return v;
}

// Returns 0 on failure. F is the type the text is rounded to, and numbers outside its range are
// settled in the second half.
template <class F>
F JsonReader::read_float(std::string_view expected, bool beyond_double_is_infinite) {
    if (peek() != Kind::Number) {
        fail_type(expected);
        return F(0);
    }
    const std::size_t start = position();
    NumberText n;
    if (!scan_number(n)) {
        fail_at(index_of(start), "invalid number");
        return F(0);
    }
    // from_chars rounds the decimal text straight to the nearest value of the type, so a
    // written value always reads back unchanged (a float is not rounded through double).
    const char* first = n.text.data();
    const char* last = first + n.text.size();
    F f = F(0);
    auto r = std::from_chars(first, last, f);
    if (r.ec == std::errc() && r.ptr == last) return f;
    if (r.ec == std::errc::result_out_of_range) {
        // Past the type's range: large magnitudes become infinity, tiny ones zero. Beyond even
        // the double range only the tiny side is harmless.
        double d = 0.0;
        // from_chars reports too large and too small alike, so the text is read again as a double.
        // For a float, `1e-50` is below 1 and becomes 0, and `1e50` becomes infinity. When a
        // double cannot hold it either, the sign of the exponent decides: `1e-400` becomes 0,
        // while `1e400` fails unless the flag allows infinity.
        auto rd = std::from_chars(first, last, d);
        bool tiny = rd.ec == std::errc() ? std::fabs(d) < 1.0
                                         : n.text.find_first_of("eE") != std::string_view::npos &&
                                               n.text.find('-', n.text.find_first_of("eE")) != std::string_view::npos;
        if (tiny) return n.negative ? -F(0) : F(0);
        if (rd.ec == std::errc() || beyond_double_is_infinite) return n.negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
        fail_at(index_of(start), "number out of range");
        return F(0);
    }
    fail_at(index_of(start), "invalid number");
    return F(0);
}

float JsonReader::read_f32(std::string_view expected, bool beyond_double_is_infinite) {
    return read_float<float>(expected, beyond_double_is_infinite);
}
double JsonReader::read_f64(std::string_view expected) { return read_float<double>(expected, false); }

// Expects pos_ on the opening bracket, which the caller has seen with peek. Levels count from 1 up
// to kMaxDepth, so both arrays need kMaxDepth + 1 entries.
bool JsonReader::enter(bool object) {
    if (depth_ >= kMaxDepth) {
        fail("recursion limit exceeded");
        return false;
    }
    ++depth_;
    first_[depth_] = true;
    is_object_[depth_] = object;
    ++pos_;
    return true;
}

bool JsonReader::begin_object(std::string_view expected) {
    if (peek() != Kind::Object) {
        fail_type(expected);
        return false;
    }
    return enter(true);
}

bool JsonReader::begin_array(std::string_view expected) {
    if (peek() != Kind::Array) {
        fail_type(expected);
        return false;
    }
    return enter(false);
}

// Moves to the next item of the innermost container. False means either that the closing bracket
// was consumed and the level left, or that reading failed; only the failure flag tells them apart.
// After true, pos_ is on an existing byte, which next_key relies on.
bool JsonReader::next_member(char close, std::string_view eof_message, std::string_view separator_message) {
    if (failed_) return false;
    skip_ws();
    if (pos_ >= text_.size()) {
        fail_at(pos_, eof_message);
        return false;
    }
    char c = text_[pos_];
    if (c == close) {
        ++pos_;
        --depth_;
        return false;
    }
    // Before the first item no comma is due. In `[,1]` the comma is therefore taken for the start
    // of a value and refused there.
    if (!first_[depth_]) {
        if (c != ',') {
            fail_at(pos_, separator_message);
            return false;
        }
        ++pos_;
        skip_ws();
        // `[1,]` ends here: a comma must be followed by another item.
        if (pos_ < text_.size() && text_[pos_] == close) {
            fail_at(pos_, "trailing comma");
            return false;
        }
    }
    first_[depth_] = false;
    if (pos_ >= text_.size()) {
        fail_at(pos_, eof_message);
        return false;
    }
    return true;
}

bool JsonReader::next_key(std::string& key) {
    if (!next_member('}', "EOF while parsing an object", "expected `,` or `}`")) return false;
    if (text_[pos_] != '"') {
        fail_at(pos_, "key must be a string");
        return false;
    }
    // Keeps the key's place, and a refill holds its bytes, until peek reaches the value. Until
    // then a caller can still report the key itself, for instance as a repeated one.
    key_offset_ = pos_;
    key_pending_ = true;
    if (!scan_string(&key)) return false;
    skip_ws();
    if (pos_ >= text_.size() || text_[pos_] != ':') {
        fail_at(pos_, "expected `:`");
        return false;
    }
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) {
        fail_at(pos_, "EOF while parsing a value");
        return false;
    }
    return true;
}

bool JsonReader::next_element() {
    return next_member(']', "EOF while parsing a list", "expected `,` or `]`");
}

// Skips one whole value but still checks its syntax. depth_ and is_object_ serve as the stack: for
// `[1,{"a":2}]` the level rises by one at `[`, by another at `{`, and falls back at each closing
// bracket.
void JsonReader::skip_value() {
    if (failed_) return;
    // Iterative, so hostile nesting costs no stack beyond the depth limit's bookkeeping.
    int base = depth_;
    do {
        if (depth_ > base) {
            // Inside a container opened here: advance to its next member or element.
            bool more = is_object_[depth_] ? next_key(skipped_key_) : next_element();
            if (failed_) return;
            // In a do-while loop, continue goes to the condition, so closing the outermost
            // container ends the loop.
            if (!more) continue;
        }
        switch (peek()) {
            case Kind::Null:
                if (!consume_literal("null")) fail("expected value");
                break;
            case Kind::Bool:
                if (!consume_literal("true") && !consume_literal("false")) fail("expected value");
                break;
            case Kind::Number: {
                NumberText n;
                // scan_number records no failure itself and leaves pos_ on the number's start, so
                // both are used here.
                if (!scan_number(n)) fail_at(pos_, "invalid number");
                break;
            }
            case Kind::String:
                // The result is not needed, because scan_string records its failures and the loop
                // condition sees them.
                scan_string(nullptr);
                break;
            case Kind::Array:
                enter(false);
                break;
            case Kind::Object:
                enter(true);
                break;
            case Kind::Invalid:
                fail_type("a value");
                break;
        }
    } while (!failed_ && depth_ > base);
}

// Only blanks may follow the value; the second number in `1 2` is an error.
bool JsonReader::finish() {
    if (failed_) return false;
    skip_ws();
    if (pos_ != text_.size()) {
        fail_at(pos_, "trailing characters");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Writer

void JsonWriter::indent() {
    // The depth is the number of open containers. The end methods close theirs first, so the
    // closing bracket lines up with the line that opened it.
    if (compact_) return;
    out_.push_back('\n');
    out_.append(has_items_.size() * 2, ' ');
}

// Runs once before each key and each value. A value after a key continues the key's line;
// otherwise a comma goes before all but the first item. A value outside any container gets
// neither.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_items_.empty()) {
        if (has_items_.back()) out_.push_back(',');
        has_items_.back() = true;
        indent();
    }
}

void JsonWriter::begin_object() {
    before_value();
    out_.push_back('{');
    has_items_.push_back(false);
}

void JsonWriter::end_object() {
    // Needs a matching begin_object, since back() on an empty stack is undefined. An empty object
    // stays on one line as {}.
    bool had = has_items_.back();
    has_items_.pop_back();
    if (had) indent();
    out_.push_back('}');
}

void JsonWriter::begin_array() {
    before_value();
    out_.push_back('[');
    has_items_.push_back(false);
}

void JsonWriter::end_array() {
    bool had = has_items_.back();
    has_items_.pop_back();
    if (had) indent();
    out_.push_back(']');
}

void JsonWriter::key(std::string_view name) {
    before_value();
    write_escaped(name);
    out_.append(compact_ ? ":" : ": ");
    // Makes the next before_value write nothing. Without it the value would get a comma of its
    // own.
    after_key_ = true;
}

void JsonWriter::null() {
    before_value();
    out_.append("null");
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_.append(value ? "true" : "false");
}

// False when the text is not valid UTF-8. It is written nevertheless, with the bad bytes
// unchanged.
bool JsonWriter::string(std::string_view text) {
    before_value();
    return write_escaped(text);
}

bool JsonWriter::write_escaped(std::string_view text) {
    // One pass: copy runs of plain bytes, escape what JSON requires, check UTF-8 on the way.
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    bool ok = true;
    out_.push_back('"');
    // `run` is the first byte not yet copied. Plain and multi-byte characters only move i, and an
    // escape first copies what lies between the two.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c >= 0x80) {
            std::size_t len = utf8_sequence_length(text, i);
            if (len == 0) {
                ok = false;
                // Steps over a single byte, so that the check picks up again at the next one.
                len = 1;
            }
            i += len;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out_.append(text.data() + run, i - run);
        switch (c) {
            case '"': out_.append("\\\""); break;
            case '\\': out_.append("\\\\"); break;
            case '\b': out_.append("\\b"); break;
            case '\f': out_.append("\\f"); break;
            case '\n': out_.append("\\n"); break;
            case '\r': out_.append("\\r"); break;
            case '\t': out_.append("\\t"); break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out_.append(esc, sizeof esc);
            }
        }
        ++i;
        run = i;
    }
    out_.append(text.data() + run, n - run);
    out_.push_back('"');
    return ok;
}

void JsonWriter::integer(std::int64_t value) {
    before_value();
    // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
    // room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, r.ptr);
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, r.ptr);
}

void JsonWriter::unsigned_integer128(Uint128 value) {
    before_value();
    out_.append(uint128_to_string(value));
}

std::string uint128_to_string(Uint128 value) {
    // The largest value has 39 digits. They are filled in from the back, and the do-while still
    // writes one digit for 0.
    char buf[40];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(p, buf + sizeof buf);
}

namespace {

// Writes the shortest round-trip text of a finite float or double into buf (at least 40
// bytes).
template <class F>
std::size_t format_float_into(F value, char* buf) {
    // The shortest text may take an exponent even for a whole number ("1e+05"); whole
    // numbers of ordinary size are written out instead, so they keep their ".0".
    bool plain_whole = std::fabs(value) < F(1e16) && std::trunc(value) == value;
    // The limit of 36 leaves room for the ".0" added below. 100000 becomes "100000.0", while 1e16
    // is written with its exponent and stays as it is.
    auto r = plain_whole ? std::to_chars(buf, buf + 36, value, std::chars_format::fixed)
                         : std::to_chars(buf, buf + 36, value);
    std::size_t len = static_cast<std::size_t>(r.ptr - buf);
    if (std::memchr(buf, '.', len) == nullptr && std::memchr(buf, 'e', len) == nullptr) {
        buf[len++] = '.';
        buf[len++] = '0';
    }
    return len;
}

}  // namespace

// The value must be finite; there is no null to fall back on as in the writer.
std::string format_f32(float value) {
    char buf[40];
    return std::string(buf, format_float_into(value, buf));
}

template <class F>
void JsonWriter::floating(F value) {
    // JSON has no text for infinity or NaN. null() calls before_value itself, so this must come
    // first or the separator would be written twice.
    if (!std::isfinite(value)) {
        null();
        return;
    }
    before_value();
    char buf[40];
    out_.append(buf, format_float_into(value, buf));
}

void JsonWriter::f32(float value) { floating(value); }
void JsonWriter::f64(double value) { floating(value); }

// Bit i of `seen` stands for fields[i], which limits a struct to 64 fields. The first gap in field
// order is reported: with three fields and seen = 0b101 it is the second. When all were seen,
// nothing happens.
void fail_missing_field(JsonReader& r, std::string_view struct_name, std::span<const std::string_view> fields,
                        std::uint64_t seen) {
    if (r.failed()) return;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!(seen & (std::uint64_t{1} << i))) {
            r.fail("missing field `" + std::string(fields[i]) + "` in " + std::string(struct_name));
            return;
        }
    }
}

}  // namespace qv
