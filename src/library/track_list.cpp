/*
 * Keeps a hash index from path key to track position beside the vector of tracks. Adding a track
 * enters it in the index, while erasing or sorting rebuilds the index, since positions shift. A
 * reorder renumbers the slots in place when no two tracks share a key. Slots hold no key text: a
 * lookup reads the key back through the position, so `tracks_`, `slots_` and `other_keys_` must
 * agree whenever the index is searched.
 */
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
    // The loop does not look at a "." at the very start, so those cases are handled here. The
    // "./." test also turns away names such as "./.cache"; that only costs a call to `path_key`.
    return path != "." && !path.starts_with("./.") && path != "./";
}

}  // namespace

std::string_view TrackList::key_at(std::size_t position) const {
    if (!other_keys_.empty()) {
        if (const auto it = other_keys_.find(position); it != other_keys_.end()) return it->second;
    }
    return tracks_[position].path;
}

// The table size is a power of two, so the mask replaces a remainder. The low hash bits choose the
// first slot and the upper 32 bits rule out most other keys without reading their text. The search
// ends because at least half the slots are empty; `slots_` itself must not be empty.
std::size_t TrackList::slot_of(std::string_view key, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const auto high = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.position == 0 || (s.hash_high == high && key_at(s.position - 1) == key)) return i;
    }
}

void TrackList::clear_index(std::size_t n) {
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    // The size is a power of two, at least 16 and at least twice `n`: 9 keys get 32 slots.
    slots_.assign(size, Slot{});
    used_slots_ = 0;
    other_keys_.clear();
    unique_keys_ = true;
}

void TrackList::index_track(std::size_t position) {
    const std::string& path = tracks_[position].path;
    const bool own_key = is_key_form(path);
    std::string other = own_key ? std::string() : path_key(path);
    const std::string_view key = own_key ? std::string_view(path) : std::string_view(other);
    const std::uint64_t hash = hash_of(key);
    std::size_t at = slot_of(key, hash);
    if (slots_[at].position != 0) {
        unique_keys_ = false;  // an earlier track has this key: it stays the one found
        return;
    }
    // With 16 slots the eighth key still fits (2 * 8 = 16), and the ninth doubles the table to 32.
    if (2 * (used_slots_ + 1) > slots_.size()) {
        // Twice the room: every key goes to its new slot.
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.size() * 2, Slot{});
        for (const Slot& s : old) {
            if (s.position == 0) continue;
            const std::size_t mask = slots_.size() - 1;
            // The stored upper half is not enough to place a key in the larger table, so the hash
            // is computed again. Keys are already distinct, so the first empty slot will do.
            std::size_t i = static_cast<std::size_t>(hash_of(key_at(s.position - 1))) & mask;
            while (slots_[i].position != 0) i = (i + 1) & mask;
            slots_[i] = s;
        }
        at = slot_of(key, hash);
    }
    // `key` may view `other`, so `other` is moved away only after the last search with `key`.
    if (!own_key) other_keys_.emplace(position, std::move(other));
    slots_[at] = Slot{static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(position + 1)};
    ++used_slots_;
}

std::optional<std::size_t> TrackList::find(std::string_view path) const {
    if (slots_.empty()) return std::nullopt;
    const bool own_key = is_key_form(path);
    const std::string other = own_key ? std::string() : path_key(path);
    const std::string_view key = own_key ? path : std::string_view(other);
    const Slot& s = slots_[slot_of(key, hash_of(key))];
    if (s.position == 0) return std::nullopt;
    return s.position - 1;
}

void TrackList::reserve(std::size_t n) {
    if (n <= tracks_.capacity()) return;
    tracks_.reserve(n);
    // Positions stay the same here, so the index is rebuilt without a new revision.
    if (2 * n > slots_.size()) rebuild_index_for(n);
    platform::populate_for_writing(tracks_.data() + tracks_.size(), (tracks_.capacity() - tracks_.size()) * sizeof(Track));
}

void TrackList::push_back(Track track) {
    tracks_.push_back(std::move(track));
    // A list built by default has no slots yet, and `slot_of` cannot search an empty table.
    if (slots_.empty()) clear_index(1);
    index_track(tracks_.size() - 1);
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
    // With a shared key, the track that now comes first may be a different one, so the index has
    // to be built again.
    if (!unique_keys_) {
        rebuild_index();
        return;
    }
    // Every key names one track: its slot only takes the track's new position.
    std::vector<std::size_t> new_position(order.size());
    // Inverts the permutation: order {2, 0, 1} gives new positions {1, 2, 0}. The slots can stay
    // where they are because they depend on the key's hash, not on the position.
    for (std::size_t to = 0; to < order.size(); ++to) new_position[order[to]] = to;
    for (Slot& s : slots_)
        if (s.position != 0) s.position = static_cast<std::uint32_t>(new_position[s.position - 1] + 1);
    std::unordered_map<std::size_t, std::string> moved;
    for (auto& [position, key] : other_keys_) moved.emplace(new_position[position], std::move(key));
    other_keys_ = std::move(moved);
    ++revision_;
}

void TrackList::rebuild_index() {
    rebuild_index_for(tracks_.size());
    ++revision_;
}

void TrackList::rebuild_index_for(std::size_t n) {
    clear_index(n);
    // Front to back, so that the earliest of several tracks with one key is the one found.
    for (std::size_t i = 0; i < tracks_.size(); ++i) index_track(i);
}

}  // namespace qv
