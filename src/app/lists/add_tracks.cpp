#include "app/lists/add_tracks.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "app/analysis/analysis_actions.h"
#include "common/path_identity.h"
#include "library/import_worker.h"
#include "library/track_tags.h"

namespace qv {

namespace {

// Below this many files one thread reads the tags; above it a few threads share the reading
// (the frame waits for them either way, and the tracks are appended in the given order).
constexpr std::size_t kParallelFrom = 64;
constexpr unsigned kMaxReaders = 8;

// Reads the files of the library's tracks from `first` on, where the new ones start.
void read_new_track_files(TrackList& library, std::size_t first) {
    const std::size_t count = library.size() - first;
    const auto read_one = [&](std::size_t i) {
        try {
            read_track_file(library[first + i]);
        } catch (...) {
            // Out of memory while reading one tag: the track keeps what it had.
        }
    };
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned readers = std::min(hw, kMaxReaders);
    if (count < kParallelFrom || readers < 2) {
        for (std::size_t i = 0; i < count; ++i) read_one(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    const auto reader = [&] {
        for (std::size_t i = next++; i < count; i = next++) read_one(i);
    };
    std::vector<std::jthread> pool;
    pool.reserve(readers - 1);
    try {
        for (unsigned k = 1; k < readers; ++k) pool.emplace_back(reader);
    } catch (...) {
        // Fewer helpers than hoped: the main thread reads what they leave.
    }
    reader();
}

}  // namespace

void add_tracks_to_library(ListState& lists, AnalysisState& analysis, const LayoutState& layout,
                           const AppPlatform& platform, std::vector<std::string> paths) {
    // The new tracks go to the end of the library first, with their paths only, so the
    // library's own index finds repeats within the list too; then their files are read in place.
    const std::size_t first_new = lists.library.size();
    for (std::string& path : paths) {
        make_absolute_in_place(path);
        // A path that no save could write never enters the library.
        if (!is_storable_path(path) || lists.library.contains(path)) continue;
        Track t;
        t.path = std::move(path);
        lists.library.push_back(std::move(t));
    }
    read_new_track_files(lists.library, first_new);

    if (!lists.library_cursor && !lists.library.empty()) lists.library_cursor = 0;
    // Every present track still without its waveform or duration, unless a batch runs already.
    start_waveform_batch(analysis, lists, layout, platform);
}

}  // namespace qv
