#include "app/add_tracks.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/analysis_actions.h"
#include "app/app_state.h"
#include "common/path_identity.h"
#include "library/import_worker.h"
#include "library/track_tags.h"

namespace qv {

namespace {

// Below this many files one thread reads the tags; above it a few threads share the reading
// (the frame waits for them either way, and the tracks are appended in the given order).
constexpr std::size_t kParallelFrom = 64;
constexpr unsigned kMaxReaders = 8;

void build_tracks(std::vector<Track>& tracks) {
    const auto build_one = [&](std::size_t i) {
        try {
            std::string path = tracks[i].path;
            tracks[i] = build_track(std::move(path));
        } catch (...) {
            // Out of memory while reading one tag: the track keeps what it had.
        }
    };
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned readers = std::min(hw, kMaxReaders);
    if (tracks.size() < kParallelFrom || readers < 2) {
        for (std::size_t i = 0; i < tracks.size(); ++i) build_one(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    const auto reader = [&] {
        for (std::size_t i = next++; i < tracks.size(); i = next++) build_one(i);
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

void add_tracks_to_library(AppState& app, const std::vector<std::string>& paths) {
    std::vector<Track> fresh;
    std::unordered_set<std::string> fresh_keys;
    for (const std::string& given : paths) {
        std::string path = make_absolute(given);
        // A path that no save could write never enters the library.
        if (!is_storable_path(path)) continue;
        if (app.library.contains(path) || !fresh_keys.insert(path_key(path)).second) continue;
        Track t;
        t.path = std::move(path);
        fresh.push_back(std::move(t));
    }
    build_tracks(fresh);
    for (Track& t : fresh) app.library.push_back(std::move(t));

    if (!app.library_cursor && !app.library.empty()) app.library_cursor = 0;
    // Every present track still without its waveform or duration, unless a batch runs already.
    start_waveform_batch(app);
}

}  // namespace qv
