#pragma once
// M3U / M3U8 playlists: the text in its encoding, and the entry paths it names.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kPlaylistEncodingError = "文字コードを読めません（UTF-8 / Shift_JIS対応）";

// The playlist's text in UTF-8. Valid UTF-8 is taken as it is. Otherwise an .m3u8 fails with
// the position of the first invalid byte, and an .m3u is decoded strictly by its byte-order
// mark (UTF-8, UTF-16LE, UTF-16BE) or else as Shift_JIS. Leading U+FEFF marks are removed.
std::expected<std::string, std::string> decode_playlist_text(std::span<const std::uint8_t> bytes, bool m3u8);

// The next entry line of `text` from `pos` (advanced past it): lines end at LF (a CR before it
// belongs to the break), are trimmed of Unicode white space, and blank lines and lines that
// begin with "#" are skipped. None at the end of the text.
std::optional<std::string_view> next_playlist_entry(std::string_view text, std::size_t& pos);

// An entry line as a path: absolute lines stay as they are, others are joined to `base`.
std::string playlist_entry_path(std::string_view base, std::string_view line);

// Reads the playlist at `path` and hands each of its entries, as a path, to `entry`, in playlist
// order, once the whole text is decoded; the error is the text of the playlist's error line.
std::expected<void, std::string> read_playlist(const std::string& path,
                                               const std::function<void(const std::string&)>& entry);

}  // namespace qv
