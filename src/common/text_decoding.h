#pragma once
// Text in and out of UTF-8: the checks and decoders every reader of outside text shares
// (file names, tags, playlists, JSON strings).

#include <cstddef>
#include <cstdint>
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

// `text` with every malformed byte replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// ISO-8859-1: every byte is the code point of its value.
std::string decode_latin1(std::span<const std::uint8_t> bytes);

// UTF-16 without a byte-order mark; an unpaired surrogate becomes U+FFFD and an odd last byte
// is dropped.
std::string decode_utf16_lossy(std::span<const std::uint8_t> bytes, bool big_endian);

}  // namespace qv
