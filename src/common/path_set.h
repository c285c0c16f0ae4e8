#pragma once
// A set of paths by path identity: two paths that `paths_equal` counts as one are one member.
// Membership costs one key and one hash lookup, whatever the size of the set.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/path_identity.h"

namespace qv {

class PathSet {
public:
    bool contains(std::string_view path) const { return keys_.contains(path_key(path)); }
    // True when the path was not a member yet.
    bool insert(std::string_view path) { return keys_.insert(path_key(path)).second; }
    bool erase(std::string_view path) { return keys_.erase(path_key(path)) > 0; }
    // Removes the path when present, adds it when absent.
    void toggle(std::string_view path) {
        auto key = path_key(path);
        if (!keys_.erase(key)) keys_.insert(std::move(key));
    }
    void clear() { keys_.clear(); }
    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    void reserve(std::size_t n) { keys_.reserve(n); }

    // The members as keys (each equal, by `paths_equal`, to the path that was added).
    auto begin() const { return keys_.begin(); }
    auto end() const { return keys_.end(); }

private:
    std::unordered_set<std::string> keys_;
};

}  // namespace qv
