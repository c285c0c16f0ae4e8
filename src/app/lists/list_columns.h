#pragma once
// The columns of the library and QUEUE tables: their keys, header texts and cell texts.

#include <optional>
#include <string>
#include <string_view>

#include "library/track.h"

namespace qv {

enum class ColumnKey { Title, Artist, Album, Bpm, Duration, Year, Genre, TrackNumber, FileName };

// The column a key text names; none for any other text.
std::optional<ColumnKey> column_key_from_text(std::string_view key);

// Header text of a key ("項目" for an unknown key).
std::string column_display_name(std::string_view key);
// What a row shows for the track in that column (empty for an unknown key).
std::string column_cell_text(const Track& track, std::string_view key);

// The last component of a path as text (malformed bytes replaced); empty when it has none.
std::string path_file_name_text(std::string_view path);

// "{:02}:{:02}" of whole minutes (not wrapped at 60) and seconds.
std::string minutes_seconds_text(TimeSpan span);

}  // namespace qv
