#include "library/track.h"

#include "common/path_identity.h"

namespace qv {

SavedListsSnapshot take_saved_lists_snapshot(std::span<const Track> library, std::span<const std::string> queue,
                                             std::uint64_t revision) {
    SavedListsSnapshot s;
    s.tracks.reserve(library.size());
    for (const Track& t : library) s.tracks.push_back(t.path);
    s.queue.assign(queue.begin(), queue.end());
    s.revision = revision;
    return s;
}

bool saved_lists_snapshot_eq(const SavedListsSnapshot& a, const SavedListsSnapshot& b) {
    if (a.revision != b.revision || a.tracks.size() != b.tracks.size() || a.queue.size() != b.queue.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.tracks.size(); ++i) {
        if (!paths_equal(a.tracks[i], b.tracks[i])) return false;
    }
    for (std::size_t i = 0; i < a.queue.size(); ++i) {
        if (!paths_equal(a.queue[i], b.queue[i])) return false;
    }
    return true;
}

bool lists_match_snapshot(std::span<const Track> library, std::span<const std::string> queue, std::uint64_t revision,
                          const SavedListsSnapshot& snapshot) {
    if (revision != snapshot.revision || library.size() != snapshot.tracks.size() ||
        queue.size() != snapshot.queue.size()) {
        return false;
    }
    for (std::size_t i = 0; i < library.size(); ++i) {
        if (!paths_equal(library[i].path, snapshot.tracks[i])) return false;
    }
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (!paths_equal(queue[i], snapshot.queue[i])) return false;
    }
    return true;
}

}  // namespace qv
