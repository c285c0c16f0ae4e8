#pragma once
// What the analysis asks of the file system: a file's size and last-write time and its
// canonical path.

#include <cstdint>
#include <expected>
#include <string>

#include "platform/app_files.h"

namespace qv::platform {

struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_sec = 0;  // last-write time since 1970-01-01 00:00 UTC
    std::uint32_t modified_nsec = 0;
    bool regular = false;  // a regular file, not a folder, FIFO or device

    bool operator==(const FileStamp&) const = default;
    std::int64_t modified_ns() const { return modified_sec * 1'000'000'000 + modified_nsec; }
};

// Size and last-write time of what `path` names (links followed); the system's error text.
std::expected<FileStamp, std::string> file_stamp(const std::string& path);

// The absolute path with every link resolved; the system's error text.
std::expected<std::string, std::string> canonical_file_path(const std::string& path);

// This process's id, for temporary file names that no other process shares.
std::uint64_t current_process_id();

}  // namespace qv::platform
