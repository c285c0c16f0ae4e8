#pragma once
// music-library.json: the library and the QUEUE between runs.

#include "library/track.h"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

// The file's name, in the folder of the program's files.
inline constexpr std::string_view kMusicLibraryFile = "music-library.json";
// music-library.json next to the executable, or the bare name when its folder is unknown.
std::string music_library_path();

struct ReadSavedListsError {
    bool not_found = false;  // no file: a first start, shown nowhere
    std::string text;        // otherwise the reason, naming the record, line and column
};

std::expected<SavedLists, ReadSavedListsError> read_saved_lists(const std::string& path);
std::expected<SavedLists, std::string> parse_saved_lists(std::string_view text);

// The file's whole text; fails with "path contains invalid UTF-8 characters".
std::expected<std::string, std::string> saved_lists_to_json(std::span<const Track> library,
                                                            std::span<const std::string> queue);

// What a save check keeps between calls. `last_saved_lists` is the snapshot of the last
// successful write (or of the start-up restore). `keep_unreadable_file` is set by a restore
// that could not read the file: the next write first keeps that file aside (see
// `keep_unreadable_library`), so an operator's library is never lost to an almost empty one.
struct LibrarySaveState {
    std::optional<SavedListsSnapshot> last_saved_lists;
    bool keep_unreadable_file = false;
};

// Writes the file when the lists changed (or, forced, when a list is non-empty): whole text
// to music-library.json.tmp, flushed to disk, then renamed over the file. Returns the
// status line text of a failure ("曲一覧／QUEUEを保存できません：…"), else nothing; the
// recorded snapshot changes only on success, so the next check tries again.
std::optional<std::string> save_music_library(const std::string& path, std::span<const Track> library,
                                              std::span<const std::string> queue, std::uint64_t revision,
                                              LibrarySaveState& state, bool force);

// The backup name for an unreadable library file: "<path>.bak".
std::string unreadable_library_backup_path(const std::string& path);

// Keeps whatever is at `path` under the backup name, or under "<path>.<date>-<time>.bak" when
// that is taken, without reading it: a file the program cannot read (no permission, too large,
// a FIFO, a device, a folder) never stops the saves. Nothing there is nothing to keep.
std::expected<void, std::string> keep_unreadable_library(const std::string& path);

}  // namespace qv
