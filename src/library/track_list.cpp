#include "library/track_list.h"

#include "common/path_identity.h"

namespace qv {

std::optional<std::size_t> TrackList::find(std::string_view path) const {
    const auto it = index_.find(path_key(path));
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

void TrackList::push_back(Track track) {
    index_.try_emplace(path_key(track.path), tracks_.size());
    tracks_.push_back(std::move(track));
}

void TrackList::reorder(std::span<const std::size_t> order) {
    std::vector<Track> sorted;
    sorted.reserve(tracks_.size());
    for (std::size_t i : order) sorted.push_back(std::move(tracks_[i]));
    assign(std::move(sorted));
}

void TrackList::rebuild_index() {
    index_.clear();
    index_.reserve(tracks_.size());
    for (std::size_t i = 0; i < tracks_.size(); ++i) index_.try_emplace(path_key(tracks_[i].path), i);
}

}  // namespace qv
