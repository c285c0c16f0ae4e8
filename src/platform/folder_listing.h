#pragma once
// A folder's entries as the system lists them, each with what it is (links not followed).

#include <expected>
#include <string>
#include <vector>

namespace qv::platform {

struct FolderEntry {
    enum class Kind { file, folder, link, other };
    std::string name;
    Kind kind = Kind::other;
};

struct FolderListing {
    std::vector<FolderEntry> entries;  // in the order the system gives them, without "." and ".."
    std::vector<std::string> errors;   // the system's text for each entry that could not be read
};

// Lists the folder at `path` (a link to a folder is followed). An entry that cannot be read is
// an error of its own and the listing goes on with the next one, as far as the system gets past
// it. Fails with the system's text when the folder cannot be opened.
std::expected<FolderListing, std::string> list_folder(const std::string& path);

}  // namespace qv::platform
