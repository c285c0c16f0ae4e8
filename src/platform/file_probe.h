#pragma once
// Asking the file system about a file by its path, with the path type of the language, so that
// callers need neither the system's headers nor its kind of file name.

#include <expected>
#include <filesystem>
#include <string>

namespace qv::platform {

// Whether `path` can be opened for reading: nothing when it can, else the system's bare text
// ("No such file or directory"). The open never waits (a FIFO is not waited on); the file is
// closed again at once.
std::expected<void, std::string> check_readable(const std::filesystem::path& path);

}  // namespace qv::platform
