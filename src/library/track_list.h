#pragma once
// The library's tracks in their order, with an index by path identity kept in step with every
// change, so a lookup by path costs the same in a library of ten tracks or of a hundred thousand.

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/track.h"

namespace qv {

class TrackList {
public:
    using iterator = std::vector<Track>::iterator;
    using const_iterator = std::vector<Track>::const_iterator;

    TrackList() = default;
    TrackList(std::vector<Track> tracks) { assign(std::move(tracks)); }  // NOLINT: a list of tracks is one
    TrackList(std::initializer_list<Track> tracks) { assign(std::vector<Track>(tracks)); }
    TrackList& operator=(std::vector<Track> tracks) {
        assign(std::move(tracks));
        return *this;
    }
    TrackList& operator=(std::initializer_list<Track> tracks) {
        assign(std::vector<Track>(tracks));
        return *this;
    }

    std::size_t size() const { return tracks_.size(); }
    bool empty() const { return tracks_.empty(); }
    // A track's fields may change through these; its path never does, it is the index's key.
    Track& operator[](std::size_t i) { return tracks_[i]; }
    const Track& operator[](std::size_t i) const { return tracks_[i]; }
    Track& front() { return tracks_.front(); }
    const Track& front() const { return tracks_.front(); }
    Track& back() { return tracks_.back(); }
    const Track& back() const { return tracks_.back(); }
    iterator begin() { return tracks_.begin(); }
    iterator end() { return tracks_.end(); }
    const_iterator begin() const { return tracks_.begin(); }
    const_iterator end() const { return tracks_.end(); }
    operator std::span<const Track>() const { return tracks_; }  // NOLINT: read-only view for savers
    const std::vector<Track>& tracks() const { return tracks_; }

    // The first track whose path equals `path` component by component.
    std::optional<std::size_t> find(std::string_view path) const;
    // Changes whenever tracks are added, removed or reordered (not when a track's fields
    // change), so a lookup of many paths can be kept until it does.
    std::uint64_t revision() const { return revision_; }
    bool contains(std::string_view path) const { return find(path).has_value(); }

    void push_back(Track track);
    void clear() {
        tracks_.clear();
        clear_index(0);
        ++revision_;
    }
    // Room for `n` tracks, paged in at once: adding a hundred thousand tracks would otherwise
    // wait on fresh memory a page at a time.
    void reserve(std::size_t n);
    iterator erase(const_iterator pos) {
        auto next = tracks_.erase(pos);
        rebuild_index();
        return next;
    }
    // Removes every track for which `pred` holds, keeping the others in order.
    template <class Pred>
    std::size_t remove_if(Pred pred) {
        const auto from = std::remove_if(tracks_.begin(), tracks_.end(), pred);
        const auto removed = static_cast<std::size_t>(tracks_.end() - from);
        tracks_.erase(from, tracks_.end());
        if (removed) rebuild_index();
        return removed;
    }
    template <class Less>
    void stable_sort(Less less) {
        std::stable_sort(tracks_.begin(), tracks_.end(), less);
        rebuild_index();
    }
    // Puts the tracks in the order of `order`, a permutation of the current positions.
    void reorder(std::span<const std::size_t> order);

private:
    void assign(std::vector<Track> tracks) {
        tracks_ = std::move(tracks);
        rebuild_index();
    }
    void rebuild_index();
    // The same with room for `n` tracks.
    void rebuild_index_for(std::size_t n);

    // The index: open addressing over slots that hold a track's position (plus one; zero is an
    // empty slot) and the upper half of its key's hash. A key is the track's own path when that
    // is in key form, which most are, so the index holds no text of its own for them; the
    // others' keys are kept apart. At most half the slots are used.
    struct Slot {
        std::uint32_t hash_high = 0;
        std::uint32_t position = 0;
    };
    static std::uint64_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }
    std::string_view key_at(std::size_t position) const;
    // The slot that holds `key`, or the empty slot where it would go.
    std::size_t slot_of(std::string_view key, std::uint64_t hash) const;
    // Empties the index and makes room for `n` keys.
    void clear_index(std::size_t n);
    // Enters the track at `position` unless an earlier one has its key.
    void index_track(std::size_t position);

    std::vector<Track> tracks_;
    std::vector<Slot> slots_;
    std::size_t used_slots_ = 0;
    std::unordered_map<std::size_t, std::string> other_keys_;  // position → key of a path not in key form
    bool unique_keys_ = true;  // no two tracks share a key: a reorder can renumber the index in place
    std::uint64_t revision_ = 0;
};

}  // namespace qv
