#pragma once
// The library, the QUEUE, what is selected in them, their sort orders and the library file's
// save record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state/sort_state.h"
#include "common/path_set.h"
#include "library/music_library_file.h"
#include "library/track_list.h"

namespace qv {

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool command = false;  // the platform's command key; Ctrl here
};

struct ListState {
    TrackList library;
    std::vector<std::string> queue;
    std::optional<std::size_t> queue_selection;
    std::optional<std::size_t> library_cursor;
    PathSet selected_paths;  // the selected library tracks, kept across sorting
    std::optional<std::string> selection_anchor;
    LibrarySaveState library_save;  // holds the last saved snapshot
    std::uint64_t library_revision = 0;

    // Sort orders of the two tables.
    SortState library_sort;
    SortState queue_sort;
    // Each QUEUE entry's library track, kept while neither the library's tracks nor the QUEUE
    // change, so the QUEUE table and its totals need no lookups in a frame.
    struct QueueTracks {
        std::uint64_t library_revision = 0;
        bool valid = false;
        std::vector<std::string> queue;
        std::vector<std::optional<std::size_t>> tracks;
    } queue_tracks;
    // Set once the workflow check has put its synthetic tracks in the library: from then on
    // this process never writes the library file, so they cannot replace the operator's.
    bool library_file_frozen = false;
};

// The first library track whose path equals `path`, by library index.
inline std::optional<std::size_t> library_index_of(const ListState& lists, const std::string& path) {
    return lists.library.find(path);
}

}  // namespace qv
