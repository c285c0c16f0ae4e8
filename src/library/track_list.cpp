#include "library/track_list.h"

#include "common/path_identity.h"
#include "platform/app_files.h"

namespace qv {

namespace {

// True when `path` is its own key: no repeated or trailing separator and no "." component
// other than a leading one.
bool is_key_form(std::string_view path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        if (i + 1 == path.size()) return path.size() == 1;  // "/" alone is a key
        if (path[i + 1] == '/') return false;
        if (path[i + 1] == '.' && (i + 2 == path.size() || path[i + 2] == '/')) return false;
    }
    return path != "." && !path.starts_with("./.") && path != "./";
}

}  // namespace

std::optional<std::size_t> TrackList::find(std::string_view path) const {
    const auto it = is_key_form(path) ? index_.find(path) : index_.find(path_key(path));
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

void TrackList::reserve(std::size_t n) {
    if (n <= tracks_.capacity()) return;
    tracks_.reserve(n);
    index_.reserve(n);
    platform::populate_for_writing(tracks_.data() + tracks_.size(), (tracks_.capacity() - tracks_.size()) * sizeof(Track));
}

void TrackList::push_back(Track track) {
    if (!index_.try_emplace(path_key(track.path), tracks_.size()).second) unique_keys_ = false;
    tracks_.push_back(std::move(track));
    ++revision_;
}

void TrackList::reorder(std::span<const std::size_t> order) {
    if (order.size() != tracks_.size()) return;
    // The tracks are read in a scattered order: each is asked for a few tracks ahead, so the
    // moves do not wait on memory one track at a time.
    constexpr std::size_t kAhead = 8;
    std::vector<Track> sorted;
    sorted.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + kAhead < order.size()) {
            const char* next = reinterpret_cast<const char*>(&tracks_[order[i + kAhead]]);
            for (std::size_t line = 0; line < sizeof(Track); line += 64) __builtin_prefetch(next + line);
        }
        sorted.push_back(std::move(tracks_[order[i]]));
    }
    tracks_ = std::move(sorted);
    if (!unique_keys_) {
        rebuild_index();
        return;
    }
    // Every key names one track: its entry only takes the track's new position.
    std::vector<std::size_t> new_position(order.size());
    for (std::size_t to = 0; to < order.size(); ++to) new_position[order[to]] = to;
    for (auto& [key, position] : index_) position = new_position[position];
    ++revision_;
}

void TrackList::rebuild_index() {
    index_.clear();
    index_.reserve(tracks_.size());
    unique_keys_ = true;
    for (std::size_t i = 0; i < tracks_.size(); ++i)
        if (!index_.try_emplace(path_key(tracks_[i].path), i).second) unique_keys_ = false;
    ++revision_;
}

}  // namespace qv
