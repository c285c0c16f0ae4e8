/*
 * Maps the key texts of table columns to ColumnKey and turns a track's fields into the texts shown
 * in headers and cells. Both text functions resolve the key through kKeys first, so an unknown key
 * gets a fixed fallback and never reaches the switch. Each switch handles every ColumnKey, hence a
 * new column needs an entry in kKeys and a case in both.
 */
#include "app/lists/list_columns.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "common/text_decoding.h"

namespace qv {
namespace {

constexpr std::array<std::pair<std::string_view, ColumnKey>, 9> kKeys{{
    {"title", ColumnKey::Title},
    {"artist", ColumnKey::Artist},
    {"album", ColumnKey::Album},
    {"bpm", ColumnKey::Bpm},
    {"duration", ColumnKey::Duration},
    {"year", ColumnKey::Year},
    {"genre", ColumnKey::Genre},
    {"track", ColumnKey::TrackNumber},
    {"filename", ColumnKey::FileName},
}};

}  // namespace

std::optional<ColumnKey> column_key_from_text(std::string_view key) {
    for (const auto& [text, column] : kKeys)
        if (text == key) return column;
    return std::nullopt;
}

std::string column_display_name(std::string_view key) {
    const auto column = column_key_from_text(key);
    if (!column) return "項目";
    switch (*column) {
        case ColumnKey::Title: return "曲名";
        case ColumnKey::Artist: return "アーティスト";
        case ColumnKey::Album: return "アルバム";
        case ColumnKey::Bpm: return "BPM";
        case ColumnKey::Duration: return "長さ";
        case ColumnKey::Year: return "年";
        case ColumnKey::Genre: return "ジャンル";
        case ColumnKey::TrackNumber: return "トラック番号";
        case ColumnKey::FileName: return "ファイル名";
    }
    return "項目";
}

// "/music/a.mp3/." loses its ".", then the "/", and yields "a.mp3"; "/" and "." shrink to nothing
// and yield an empty text.
std::string path_file_name_text(std::string_view path) {
    // Trailing separators and "." components do not name a file; ".." names none.
    while (!path.empty()) {
        if (path.back() == '/') {
            path.remove_suffix(1);
        } else if (path == "." || path.ends_with("/.")) {
            path.remove_suffix(1);
        } else {
            break;
        }
    }
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return {};
    return to_valid_utf8(name);
}

// A span of 3725 seconds gives "62:05": 3725 / 60 is 62 and 3725 % 60 is 5.
std::string minutes_seconds_text(TimeSpan span) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02llu:%02llu", static_cast<unsigned long long>(span.secs / 60),
                  static_cast<unsigned long long>(span.secs % 60));
    return buf;
}

// Absent values differ by column: no tempo shows a dash, no duration "--:--", and no year or track
// number an empty cell. A missing file is marked in the title cell only, so hiding that column
// hides the mark.
std::string column_cell_text(const Track& track, std::string_view key) {
    const auto column = column_key_from_text(key);
    if (!column) return {};
    switch (*column) {
        case ColumnKey::Title: return track.missing ? "[ファイルが見つからない] " + track.title : track.title;
        case ColumnKey::Artist: return track.artist;
        case ColumnKey::Album: return track.album;
        case ColumnKey::Bpm: {
            if (!track.bpm) return "—";
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(*track.bpm));
            return buf;
        }
        case ColumnKey::Duration: return track.duration ? minutes_seconds_text(*track.duration) : "--:--";
        case ColumnKey::Year: return track.year ? std::to_string(*track.year) : std::string();
        case ColumnKey::Genre: return track.genre;
        case ColumnKey::TrackNumber: return track.track_number ? std::to_string(*track.track_number) : std::string();
        case ColumnKey::FileName: return path_file_name_text(track.path);
    }
    return {};
}

}  // namespace qv
