#pragma once
// Two careful file moves: keeping a file that could not be read under another name before it is
// replaced, and replacing a file that the operator named (perhaps through a link) with new
// contents, without touching any other file.

#include <expected>
#include <string>
#include <string_view>

namespace qv::platform {

enum class KeptAside {
    kept,        // the file's bytes are now (also) at the other name
    name_taken,  // something is at the other name already; nothing changed
    gone,        // there is nothing at `path`
};

// Keeps what is at `path` (a file of any kind, a folder too) under the name `aside` in the same
// folder, without reading it: as a second link to the same file where the file system allows
// it, so that `path` stays in place until it is replaced, else by renaming it. Never replaces
// anything at `aside`. The error is the system's text.
std::expected<KeptAside, std::string> keep_file_aside(const std::string& path, const std::string& aside);

// Replaces the contents of the file at `path` with `bytes` through a temporary file and a
// rename, so a failure leaves the old contents whole. A symbolic link at `path` stays: the
// file it finally points to is the one replaced, beside which the temporary file is made. The
// new file takes the old one's permissions. The temporary file has a name no other file has
// (made exclusively) and is removed on failure; no other file is touched.
std::expected<void, std::string> replace_file_contents(const std::string& path, std::string_view bytes);

}  // namespace qv::platform
