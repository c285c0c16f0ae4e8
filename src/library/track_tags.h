#pragma once
// A new library track built from its file: the file-name title, the missing flag, and for MP3
// files the fields of the ID3v2 tag. Also the cover picture's bytes, read when they are shown.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/track.h"
#include "platform/file_info.h"
#include "platform/id3_tag.h"

namespace qv {

// The number rules of the year, track-number and tempo frames; none when the text does not fit.
std::optional<std::int32_t> parse_tag_year(std::string_view text);
std::optional<std::uint32_t> parse_tag_track_number(std::string_view text);
std::optional<float> parse_tag_bpm(std::string_view text);

// The file name without its last extension, with text that is not valid UTF-8 replaced.
std::string title_from_file_name(std::string_view path);

// The frames the library reads: the first of each of these ids and the first picture.
extern const platform::Id3Wanted kLibraryTagFrames;

// Applies the first frame of each id that the library reads, and notes where the first picture
// lies; `file` is the status taken before the tag was read.
void apply_id3_tag(Track& track, const platform::Id3Tag& tag, const platform::FileStamp& file);

// Fills a fresh track from the file at its (absolute) path: title from the file name, missing
// unless a regular file is there, and for .mp3 files the tag's fields. Only a regular file is
// ever opened. The path is left as it is.
void read_track_file(Track& track);
// The same for a new track of that path.
Track build_track(std::string path);

// The encoded bytes of the track's cover picture, read from its file now. Fails when the track
// has none, or its file is gone, cannot be read, or changed since its tag was read.
std::expected<std::vector<std::uint8_t>, std::string> read_cover_art(const Track& track);

}  // namespace qv
