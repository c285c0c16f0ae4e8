/*
 * Fills a track from its file: a title from the file name first, then, for an mp3, the fields
 * found in its ID3 tag. The parsers turn frame text into numbers and give none for text they do
 * not accept in full. Of the cover picture only the location is kept, together with the file's
 * size and modification time. `read_cover_art` later compares these with the file before and after
 * it loads the bytes.
 */
#include "library/track_tags.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "common/path_identity.h"
#include "common/text_decoding.h"
#include "library/import_worker.h"

namespace qv {

namespace {

// The frames asked for when a tag is read; `apply_id3_tag` looks up the same ids, so the two lists
// change together.
constexpr std::string_view kTagIds[] = {"TPE1", "TIT2", "TALB", "TCON", "TYER", "TRCK", "TBPM"};

constexpr std::string_view kCoverChanged = "曲ファイルが変わったためジャケット画像を読めません";

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

template <class Int>
std::optional<Int> parse_decimal(std::string_view digits, bool negative) {
    if (!all_digits(digits)) return std::nullopt;
    // Read as a wider number so that the most negative value is found too.
    std::uint64_t magnitude = 0;
    // The limit of 2^40 is checked after each digit, so the 64-bit value cannot wrap however long
    // the text is, while every 32-bit result still fits below it.
    for (char c : digits) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        if (magnitude > std::uint64_t{1} << 40) return std::nullopt;
    }
    if (negative) {
        // The lowest value is negated as 64 bits because its magnitude, 2147483648 for a 32-bit
        // signed type, does not fit the type itself.
        if (magnitude > static_cast<std::uint64_t>(-static_cast<std::int64_t>(std::numeric_limits<Int>::min())))
            return std::nullopt;
        return static_cast<Int>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(magnitude);
}

// The pointer leads into `tag` and is valid only as long as the tag is. Null means there is no
// such frame or its first one has no text.
const std::string* first_text(const platform::Id3Tag& tag, std::string_view id) {
    for (const auto& f : tag.frames)
        if (f.id == id) return f.text ? &*f.text : nullptr;  // only the first frame of an id counts
    return nullptr;
}

}  // namespace

const platform::Id3Wanted kLibraryTagFrames{kTagIds, true};

// "0087" gives 87 and "-44" gives -44. A full date such as "2003-05-01" gives none, as does a text
// of zeros alone, which is empty once they are removed.
std::optional<std::int32_t> parse_tag_year(std::string_view text) {
    while (text.starts_with('0')) text.remove_prefix(1);
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    return parse_decimal<std::int32_t>(text, negative);
}

std::optional<std::uint32_t> parse_tag_track_number(std::string_view text) {
    // "3/12" is cut to "3"; without a slash `find` returns npos and the whole text is kept.
    text = text.substr(0, text.find('/'));
    if (text.starts_with('+')) text.remove_prefix(1);
    return parse_decimal<std::uint32_t>(text, false);
}

std::optional<float> parse_tag_bpm(std::string_view text) {
    text = trim_unicode_white_space(text);
    // `from_chars` does not accept a leading plus sign, so it is removed here.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must take up the whole text: "128.5" is accepted, "128 bpm" is not.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    // `from_chars` also reads "nan", and NaN would pass both range tests because comparisons with
    // it are false. The limits 30 and 300 themselves are accepted.
    if (!std::isfinite(value) || value < 30.0f || value > 300.0f) return std::nullopt;
    return value;
}

std::string title_from_file_name(std::string_view path) {
    std::string_view name = path_file_name(path);
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes, so "a.b.mp3" becomes "a.b". A name whose only dot comes first,
    // such as ".mp3", stays whole.
    if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    return to_valid_utf8(name);
}

// A frame that is absent leaves its field as it was, which is how the title from the file name
// survives. A year, track number or tempo frame that is present but cannot be parsed clears its
// field.
void apply_id3_tag(Track& track, const platform::Id3Tag& tag, const platform::FileStamp& file) {
    if (const auto* t = first_text(tag, "TPE1")) track.artist = *t;
    if (const auto* t = first_text(tag, "TIT2")) track.title = *t;
    if (const auto* t = first_text(tag, "TALB")) track.album = *t;
    if (const auto* t = first_text(tag, "TCON")) track.genre = *t;
    if (const auto* t = first_text(tag, "TYER")) track.year = parse_tag_year(*t);
    if (const auto* t = first_text(tag, "TRCK")) track.track_number = parse_tag_track_number(*t);
    if (const auto* t = first_text(tag, "TBPM")) track.source_bpm = parse_tag_bpm(*t);
    for (const auto& f : tag.frames) {
        if (f.picture) {
            track.cover_art = CoverArtRef{*f.picture, file.size, file.modified_ns()};
            break;
        }
    }
}

void read_track_file(Track& track) {
    // Set before the file is touched, so a missing or unreadable file still has a title.
    track.title = title_from_file_name(track.path);
    if (lowercase_extension(track.path) != "mp3") {
        const auto stamp = platform::file_stamp(track.path);
        track.missing = !stamp || !stamp->regular;
        return;
    }
    // One open serves both questions, whether the file is there and what its tag holds.
    auto file = platform::RegularFile::open(track.path);
    if (!file) {
        if (file.error().not_found || file.error().not_regular) {
            track.missing = true;
        } else {
            const auto stamp = platform::file_stamp(track.path);  // there, perhaps, but not readable
            track.missing = !stamp || !stamp->regular;
        }
        return;
    }
    track.missing = false;
    const std::int64_t ns = file->modified_ns();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t nanos = ns % 1'000'000'000;
    // Division rounds toward zero, but the nanoseconds must not be negative: -1 ns becomes -1 s
    // and 999,999,999 ns.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        --secs;
    }
    // Size and time come from the open file the tag is read from, so the noted stamp describes
    // that same file.
    const platform::FileStamp stamp{file->size(), secs, static_cast<std::uint32_t>(nanos), true};
    if (auto tag = platform::read_id3_tag(*file, kLibraryTagFrames)) apply_id3_tag(track, *tag, stamp);
}

Track build_track(std::string path) {
    Track track;
    track.path = std::move(path);
    read_track_file(track);
    return track;
}

std::expected<std::vector<std::uint8_t>, std::string> read_cover_art(const Track& track) {
    if (!track.cover_art) return std::unexpected("no cover picture");
    const CoverArtRef& ref = *track.cover_art;
    // Runs twice below, each time with a fresh stamp; both size and modification time must match
    // the noted ones.
    const auto unchanged = [&] {
        const auto now = platform::file_stamp(track.path);
        return now && now->regular && now->size == ref.file_size && now->modified_ns() == ref.modified_ns;
    };
    if (!unchanged()) return std::unexpected(std::string(kCoverChanged));
    auto bytes = platform::read_id3_picture(track.path, ref.picture);
    if (!bytes) return bytes;
    // A change during the read would mix old and new bytes.
    if (!unchanged()) return std::unexpected(std::string(kCoverChanged));
    return bytes;
}

}  // namespace qv
