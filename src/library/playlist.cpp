/*
 * Turns the bytes of a playlist file into entry paths. `read_playlist` loads the file, decodes the
 * whole text, then walks it line by line and passes each entry to a callback, so a read or
 * decoding failure is returned before the callback has run. The walk keeps no state but a position
 * held by the caller, and the lines it yields are views into the decoded text.
 */
#include "library/playlist.h"

#include "common/text_decoding.h"
#include "library/import_worker.h"
#include "platform/app_files.h"
#include "platform/file_info.h"

namespace qv {

namespace {

// Far beyond any list of tracks; a larger file is refused rather than read into memory.
constexpr std::size_t kMaxPlaylistBytes = std::size_t{256} << 20;

std::string_view drop_leading_bom(std::string_view text) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return text;
}

}  // namespace

namespace {

// Takes `raw` by value so that text already in UTF-8 is moved out, not copied. `bytes` points into
// `raw` and is read only in branches where `raw` was not moved. UTF-8 can be tried first because
// FF and FE never occur in it, so a UTF-16 mark cannot pass as valid.
std::expected<std::string, std::string> decode_owned(std::string raw, bool m3u8) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw.data());
    const std::size_t size = raw.size();
    std::optional<std::string> text;
    if (const auto bad = first_invalid_utf8(raw); !bad) {
        text = std::move(raw);
    } else if (m3u8) {
        return std::unexpected("invalid UTF-8 at byte " + std::to_string(*bad));
    } else if (size > 2 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        // Marked as UTF-8 but not valid UTF-8: nothing else is tried.
    } else if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        text = decode_utf16_strict({bytes + 2, size - 2}, false);
    } else if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        text = decode_utf16_strict({bytes + 2, size - 2}, true);
    } else {
        text = decode_shift_jis_strict({bytes, size});
    }
    if (!text) return std::unexpected(std::string(kPlaylistEncodingError));
    // The difference in sizes is the length of the marks: 10 bytes with one mark leave 7, so 3 are
    // erased.
    text->erase(0, text->size() - drop_leading_bom(*text).size());
    return std::move(*text);
}

}  // namespace

std::expected<std::string, std::string> decode_playlist_text(std::span<const std::uint8_t> bytes, bool m3u8) {
    return decode_owned(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), m3u8);
}

// The line returned points into `text`, which must outlive it. For "a\n#b\nc" the calls give "a"
// with `pos` 2, then "c" with `pos` 6, then none.
std::optional<std::string_view> next_playlist_entry(std::string_view text, std::size_t& pos) {
    while (pos < text.size()) {
        const std::size_t lf = text.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        const std::string_view line = trim_unicode_white_space(text.substr(pos, end - pos));
        pos = lf == std::string_view::npos ? text.size() : lf + 1;
        if (!line.empty() && line.front() != '#') return line;
    }
    return std::nullopt;
}

std::string playlist_entry_path(std::string_view base, std::string_view line) {
    if (line.starts_with('/')) return std::string(line);
    std::string path;
    path.reserve(base.size() + 1 + line.size());
    path = base;
    if (!path.empty() && !path.ends_with('/')) path += '/';
    path += line;
    return path;
}

std::expected<void, std::string> read_playlist(const std::string& path,
                                               const std::function<void(const std::string&)>& entry) {
    auto bytes = platform::read_file(path, kMaxPlaylistBytes);
    if (!bytes) return std::unexpected(std::move(bytes.error().text));
    auto text = decode_owned(std::move(*bytes), lowercase_extension(path) == "m3u8");
    if (!text) return std::unexpected(std::move(text.error()));
    const std::string base = platform::folder_of(path);
    // Each entry is handed on as it is found: a list of millions of lines is never held as
    // paths, only as its text.
    std::size_t pos = 0;
    while (const auto line = next_playlist_entry(*text, pos)) entry(playlist_entry_path(base, *line));
    return {};
}

}  // namespace qv
