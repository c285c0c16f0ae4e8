/*
 * Walks a folder with readdir and sorts each entry into file, folder, link or other, asking
 * fstatat only where the listing leaves the type unknown. Failures on single entries collect in
 * `errors` beside the entries already found; only a failed open fails the whole call.
 */
#include "platform/folder_listing.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

#include "platform/app_files.h"

namespace qv::platform {

namespace {

FolderEntry::Kind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return FolderEntry::Kind::file;
    if (S_ISDIR(mode)) return FolderEntry::Kind::folder;
    if (S_ISLNK(mode)) return FolderEntry::Kind::link;
    return FolderEntry::Kind::other;
}

// Owns the open stream and closes it on every return path. Copying is deleted because two owners
// would close it twice.
class Dir {
public:
    explicit Dir(DIR* d) : d_(d) {}
    ~Dir() {
        if (d_) ::closedir(d_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return d_; }

private:
    DIR* d_;
};

}  // namespace

std::expected<FolderListing, std::string> list_folder(const std::string& path) {
    Dir dir(::opendir(path.c_str()));
    if (!dir.get()) return std::unexpected(os_error_text(errno));
    FolderListing listing;
    // Where the last failed read left the listing: failing there again means there is no way
    // past that entry.
    std::optional<long> failed_at;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // a value left by an earlier call must be cleared each round.
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e) {
            const int err = errno;
            if (err == 0) break;
            const long at = ::telldir(dir.get());
            if (failed_at == at) break;
            listing.errors.push_back(os_error_text(err));
            failed_at = at;
            continue;
        }
        // A successful read ends the run of failures, so a later one is reported and retried
        // afresh.
        failed_at.reset();
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        FolderEntry entry;
        entry.name = e->d_name;
        switch (e->d_type) {
            case DT_REG: entry.kind = FolderEntry::Kind::file; break;
            case DT_DIR: entry.kind = FolderEntry::Kind::folder; break;
            case DT_LNK: entry.kind = FolderEntry::Kind::link; break;
            case DT_UNKNOWN: {
                // Some file systems do not say in the listing: ask for the entry itself.
                struct stat st {};
                // The name is looked up relative to the open folder, and a link is reported as
                // itself, not as its target.
                if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    listing.errors.push_back(os_error_text(errno));
                    // Continues the outer loop, so this entry appears in `errors` only.
                    continue;
                }
                entry.kind = kind_of_mode(st.st_mode);
                break;
            }
            default: entry.kind = FolderEntry::Kind::other; break;
        }
        listing.entries.push_back(std::move(entry));
    }
    return listing;
}

}  // namespace qv::platform
