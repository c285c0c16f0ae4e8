#pragma once
// Path identity: two paths name the same track when their components are equal.
// Paths are kept as their UTF-8 (native byte) text.

#include <string>
#include <string_view>

namespace qv {

// Component-wise equality: repeated separators, a trailing separator and "." components
// (other than a leading one) do not count; ".." is kept as a component (links are not
// resolved, so "a/../b" is not "b").
bool paths_equal(std::string_view a, std::string_view b);

// A text that is equal for two paths exactly when `paths_equal` holds: the key of hash maps
// and sets of tracks by path.
std::string path_key(std::string_view path);

// A relative path resolved against the current folder and normalised lexically ("." and
// ".." folded, separators collapsed), as a full-path conversion does; links are not
// resolved. An empty path, or one whose conversion fails, comes back unchanged.
std::string make_absolute(std::string_view path);
// The same in place: a path that is absolute and normal already is left as it is, uncopied.
void make_absolute_in_place(std::string& path);

// The last component of a path as a full-path conversion sees it (trailing separators do not
// count); empty for a root, "." or "..".
std::string_view path_file_name(std::string_view path);

}  // namespace qv
