#pragma once
// Text in and out of UTF-8: the checks and decoders every reader of outside text shares
// (file names, tags, playlists, JSON strings).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Length of the well-formed UTF-8 sequence at `text[i]`, or 0 when it is malformed: no overlong
// forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The code point at `text[i]`, advancing `i` past it; a malformed byte gives U+FFFD and
// advances by one.
char32_t next_code_point(std::string_view text, std::size_t& i);

void append_utf8(std::string& out, char32_t cp);

// How much of a malformed stretch one U+FFFD stands for.
enum class Utf8Repair {
    per_byte,     // every malformed byte
    per_subpart,  // each maximal start of a well-formed sequence, or a lone byte (Unicode's
                  // recommended practice): a sequence cut short costs one replacement character
};

// `text` with its malformed bytes replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text, Utf8Repair repair = Utf8Repair::per_byte);

// ISO-8859-1: every byte is the code point of its value.
std::string decode_latin1(std::span<const std::uint8_t> bytes);

// UTF-16 without a byte-order mark; an unpaired surrogate becomes U+FFFD and an odd last byte
// is dropped.
std::string decode_utf16_lossy(std::span<const std::uint8_t> bytes, bool big_endian);

// Strict decoders: malformed input gives nothing, never a replacement character.
// UTF-16 without a byte-order mark; an unpaired surrogate or an odd last byte is malformed.
std::optional<std::string> decode_utf16_strict(std::span<const std::uint8_t> bytes, bool big_endian);
// Shift_JIS as the WHATWG Encoding Standard decodes it.
std::optional<std::string> decode_shift_jis_strict(std::span<const std::uint8_t> bytes);

// Offset of the first byte that does not start a well-formed UTF-8 sequence, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// True for the characters of Unicode's White_Space property.
bool is_unicode_white_space(char32_t cp);
// `text` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace qv
