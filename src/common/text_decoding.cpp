/*
 * Checks, repairs and converts outside bytes so that the rest of the program can work on UTF-8. A
 * single classifier looks at one UTF-8 sequence at a time, and the validity checks, the code point
 * reader and the repair are built on it, so they agree on what is malformed. UTF-16 and Shift_JIS
 * have their own decoders, which append their results to a UTF-8 string. The strict decoders drop
 * the partial result at the first error, while the lossy ones put U+FFFD in its place and go on.
 */
#include "common/text_decoding.h"

#include <iconv.h>

namespace qv {

namespace {

// `length` is at least 1 even when `valid` is false, so a loop that steps by it moves on over
// malformed input.
struct Utf8Step {
    std::size_t length;  // of the well-formed sequence, or of the malformed part's maximal subpart
    bool valid;
};

// The UTF-8 sequence at `text[i]`: its length when it is well-formed; otherwise how many bytes
// begin a well-formed sequence before it breaks off (at least the first byte).
Utf8Step utf8_step(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = at(i);
    if (b < 0x80) return {1, true};
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 could encode nothing but overlong forms of ASCII. They fall through to the last
    // branch, as do stray continuation bytes and F5 to FF.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;  // overlong
        if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;  // overlong
        if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return {1, false};
    }
    // `k` counts the bytes accepted so far. E3 81 followed by "A" stops at k = 2 with len = 3,
    // which gives {2, false}; a text that ends after E3 81 gives the same.
    std::size_t k = 1;
    for (; k < len && i + k < text.size(); ++k) {
        const unsigned char c = at(i + k);
        // The narrowed range applies to the second byte alone; later bytes just need the top bits
        // 10.
        if (k == 1 ? (c < lo || c > hi) : (c >> 6) != 2) break;
    }
    return {k, k == len};
}

}  // namespace

// `i` must be inside the text, as the first byte is read without a check. The length of a broken
// sequence is dropped here; the repair takes it from `utf8_step` directly.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const Utf8Step step = utf8_step(text, i);
    return step.valid ? step.length : 0;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // ASCII bytes pass without a call to the classifier, which keeps plain text cheap.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// The bits are put together without further checks because the length is 0 unless the whole
// sequence is well-formed. E3 81 82 gives (3 << 12) | (1 << 6) | 2 = U+3042.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const std::size_t len = utf8_sequence_length(text, i);
    const auto at = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
    char32_t cp = kReplacementCharacter;
    switch (len) {
        case 1: cp = at(0); break;
        case 2: cp = ((at(0) & 0x1F) << 6) | (at(1) & 0x3F); break;
        case 3: cp = ((at(0) & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F); break;
        case 4: cp = ((at(0) & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F); break;
        default: break;
    }
    // A malformed byte has length 0, and without the step of one a caller's loop would stay on it
    // for ever.
    i += len ? len : 1;
    return cp;
}

// The value is not checked, so callers must keep out surrogates and values above U+10FFFF, which
// would come out as malformed UTF-8. U+3042 takes the third branch and gives E3 81 82.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// For E3 81 "A", per_byte writes two replacement characters before the "A", since 81 is malformed
// on its own as well; per_subpart skips both bytes at once and writes one.
std::string to_valid_utf8(std::string_view text, Utf8Repair repair) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = utf8_step(text, i);
        if (step.valid) {
            out.append(text, i, step.length);
            i += step.length;
        } else {
            append_utf8(out, kReplacementCharacter);
            i += repair == Utf8Repair::per_subpart ? step.length : 1;
        }
    }
    return out;
}

// Bytes from 0x80 up become two bytes each, so the result can outgrow the reserved size.
std::string decode_latin1(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) append_utf8(out, b);
    return out;
}

namespace {

// UTF-16 units to UTF-8. Lossy: an unpaired surrogate becomes U+FFFD and an odd last byte is
// dropped; strict: either gives nothing.
std::optional<std::string> decode_utf16(std::span<const std::uint8_t> bytes, bool big_endian, bool strict) {
    if (strict && bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    // The bytes are widened before the shift. 30 42 is U+3042 in big-endian order and U+4230 in
    // little-endian order.
    const auto unit = [&](std::size_t k) -> char32_t {
        const std::uint8_t a = bytes[2 * k], b = bytes[2 * k + 1];
        return big_endian ? (char32_t{a} << 8 | b) : (char32_t{b} << 8 | a);
    };
    for (std::size_t k = 0; k < units; ++k) {
        const char32_t u = unit(k);
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The low half is looked at
        // before it is consumed, so a unit that does not complete the pair is decoded by itself in
        // the next round.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const char32_t low = unit(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                // Skips the low half, which would otherwise be taken for an unpaired surrogate.
                ++k;
                continue;
            }
        }
        const bool unpaired = u >= 0xD800 && u <= 0xDFFF;
        if (unpaired && strict) return std::nullopt;
        append_utf8(out, unpaired ? kReplacementCharacter : u);
    }
    return out;
}

}  // namespace

std::string decode_utf16_lossy(std::span<const std::uint8_t> bytes, bool big_endian) {
    // The dereference relies on `decode_utf16` returning nothing solely in strict mode; a new
    // failure path there must keep to that.
    return *decode_utf16(bytes, big_endian, false);
}

std::optional<std::string> decode_utf16_strict(std::span<const std::uint8_t> bytes, bool big_endian) {
    return decode_utf16(bytes, big_endian, true);
}


namespace {

// glibc's CP932 table decodes every one- and two-byte Shift_JIS sequence as the WHATWG
// decoder does, except the lone byte 0x80 (WHATWG: U+0080), which is handled here.
bool convert_cp932(std::span<const std::uint8_t> run, std::string& out) {
    // Runs are empty when 0x80 opens or ends the text or follows another 0x80; no converter is
    // opened for them.
    if (run.empty()) return true;
    iconv_t cd = ::iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    const std::size_t start = out.size();
    // A one-byte katakana takes three bytes in UTF-8, hence three output bytes for each input
    // byte.
    out.resize(start + run.size() * 3 + 4);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(run.data()));
    std::size_t in_left = run.size();
    char* dst = out.data() + start;
    std::size_t out_left = out.size() - start;
    const std::size_t r = ::iconv(cd, &in, &in_left, &dst, &out_left);
    ::iconv_close(cd);
    // On failure `out` keeps its enlarged size and partial contents, so the caller has to discard
    // it.
    if (r == static_cast<std::size_t>(-1) || in_left != 0) return false;
    out.resize(out.size() - out_left);
    return true;
}

}  // namespace

// Cuts the input into runs at each lone 0x80 and converts the runs one by one. 82 A0 80 41 is
// converted as the run 82 A0, then U+0080, then the run 41 by the call after the loop.
std::optional<std::string> decode_shift_jis_strict(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    std::size_t run_start = 0;
    // The walk goes by whole characters because 0x80 can also be the second byte of a pair, as in
    // 83 80, where it must not cut the run.
    for (std::size_t i = 0; i < bytes.size();) {
        const std::uint8_t b = bytes[i];
        if (b == 0x80) {
            if (!convert_cp932(bytes.subspan(run_start, i - run_start), out)) return std::nullopt;
            append_utf8(out, 0x80);
            run_start = ++i;
        } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
            // A lead byte takes the next byte with it, whatever it is: the table judges the pair.
            if (i + 1 >= bytes.size()) return std::nullopt;
            i += 2;
        } else if (b == 0xA0 || b >= 0xFD) {
            // These bytes are refused here, whatever the conversion table would make of them.
            return std::nullopt;
        } else {
            ++i;
        }
    }
    if (!convert_cp932(bytes.subspan(run_start), out)) return std::nullopt;
    return out;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = utf8_sequence_length(text, i);
        if (len == 0) return i;
        i += len;
    }
    return std::nullopt;
}

bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        // Decoding works on a copy of the position, so the first character that is not white space
        // stays in the result.
        std::size_t next = begin;
        if (!is_unicode_white_space(next_code_point(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // Decoding forward from `start` must end exactly at `end`; if it does not, the tail is not
        // one whole character and trimming stops there.
        std::size_t probe = start;
        if (!is_unicode_white_space(next_code_point(text, probe)) || probe != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace qv
