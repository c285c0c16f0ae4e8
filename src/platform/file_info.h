#pragma once
// What the analysis asks of the file system: a file's size and last-write time, its
// canonical path, and reading a small regular file without ever blocking on what else may
// sit at its name.

#include <cstddef>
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

// The whole content of a regular file of at most `max_bytes`, or the reason it cannot be
// read (the system's text; "not a regular file" for a FIFO or a device). The open never blocks,
// and a file that grows past the limit while it is read is refused.
std::expected<std::string, ReadFileError> read_regular_file(const std::string& path, std::size_t max_bytes);

// This process's id, for temporary file names that no other process shares.
std::uint64_t current_process_id();

}  // namespace qv::platform
