#pragma once
// Large read-only files (font collections) mapped into memory instead of read: only the pages
// that are touched are read, and nothing is copied.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qv::platform {

// The bytes of the regular file at `path`, mapped read-only once per path and kept for the rest
// of the run (later calls give the same bytes); none when it cannot be opened or mapped, or is
// empty. The file must not be rewritten in place while the program runs (packages replace font
// files with new ones, which leaves the mapped old file intact).
std::optional<std::span<const std::uint8_t>> map_file_for_run(const std::string& path);

}  // namespace qv::platform
