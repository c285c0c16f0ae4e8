#pragma once
// What a path names right now, and whole-file reads that never wait on a FIFO or a device.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/app_files.h"

namespace qv::platform {

struct FileStatus {
    bool regular = false;
    bool directory = false;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // since the epoch

    bool operator==(const FileStatus&) const = default;
};

// The status of what `path` names, links followed; none when nothing (reachable) is there.
std::optional<FileStatus> file_status(const std::string& path);

// The whole content of a regular file (links followed). The file is opened without blocking and
// checked after the open, so a FIFO or a device named like a file fails at once.
std::expected<std::string, ReadFileError> read_regular_file(const std::string& path, std::size_t max_bytes);

}  // namespace qv::platform
