#include "common/text_case.h"

#include <unicode/ucasemap.h>

#include <memory>

#include "common/text_decoding.h"

namespace qv {
namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale: the mappings every language shares (no Turkish dotless i).
UCaseMap* root_case_map() {
    thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
    }();
    return map.get();
}

// Kana, CJK ideographs and symbols, Hangul syllables: blocks without any case mapping.
bool caseless(char32_t cp) { return (cp >= 0x3000 && cp < 0xA000) || (cp >= 0xAC00 && cp < 0xD7A4); }

// True when only the ASCII letters of `text` can change: plain ASCII, or ASCII mixed with
// Japanese, Chinese or Korean text. Malformed UTF-8 goes the library's way (with repair).
bool only_ascii_changes(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        if (utf8_sequence_length(text, i) == 0) return false;
        if (!caseless(next_code_point(text, i))) return false;
    }
    return true;
}

}  // namespace

std::string lowercase_text(std::string_view text) {
    std::string out;
    append_lowercase(out, text);
    return out;
}

void append_lowercase(std::string& out, std::string_view text) {
    // Only A-Z map in plain ASCII and in Japanese titles and file names: the common case, done
    // without the library.
    if (only_ascii_changes(text)) {
        const std::size_t at = out.size();
        out += text;
        for (std::size_t i = at; i < out.size(); ++i)
            if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
        return;
    }
    std::string valid;
    if (!is_valid_utf8(text)) {
        valid = to_valid_utf8(text);
        text = valid;
    }
    UCaseMap* map = root_case_map();
    if (!map || text.size() > static_cast<std::size_t>(INT32_MAX / 3)) {
        out += text;
        return;
    }
    // Lower-casing grows UTF-8 by at most a factor of 3/2 (İ → i̇); one retry covers any miss.
    const std::size_t at = out.size();
    std::size_t room = text.size() + text.size() / 2 + 4;
    for (int attempt = 0; attempt < 2; ++attempt) {
        out.resize(at + room);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToLower(map, out.data() + at, static_cast<int32_t>(room), text.data(),
                                               static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            room = static_cast<std::size_t>(n);
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(at + static_cast<std::size_t>(n));
        return;
    }
    out.resize(at);
    out += text;
}

}  // namespace qv
