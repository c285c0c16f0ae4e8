#include "platform/safe_replace.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/app_files.h"

namespace qv::platform {

namespace {

// Makes a rename or a new link in `folder` survive a crash; a folder that cannot be synced is
// not worth failing for, the change itself is made.
void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool is_there(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The file a chain of symbolic links ends at (the path itself when it is no link); a link
// that points nowhere gives the name it points to, where a new file would be made.
std::expected<std::string, std::string> final_target(std::string path) {
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return std::unexpected(os_error_text(errno));
        }
        if (!S_ISLNK(st.st_mode)) return path;
        if (hops == 40) return std::unexpected(os_error_text(ELOOP));
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
            if (n < 0) return std::unexpected(os_error_text(errno));
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);  // the link changed since it was looked at
        }
        path = link.starts_with('/') ? link : (std::filesystem::path(folder_of(path)) / link).string();
    }
}

// Creates a file that did not exist, with a name of its own beside `target`.
std::expected<std::pair<int, std::string>, std::string> create_unique_beside(const std::string& target) {
    std::random_device seed;
    std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed() ^ static_cast<std::uint64_t>(::getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                      static_cast<unsigned long long>(rng() & 0xFFFF'FFFF'FFFFull));
        std::string name = target + suffix;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return std::pair{fd, std::move(name)};
        if (errno != EEXIST) return std::unexpected(os_error_text(errno));
    }
    return std::unexpected(os_error_text(EEXIST));
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<KeptAside, std::string> keep_file_aside(const std::string& path, const std::string& aside) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return KeptAside::gone;
        return std::unexpected(os_error_text(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        // A second link needs no read access and leaves the file in place until the save's
        // rename replaces it. It is refused for a file of another owner that cannot be read
        // (protected hard links), on file systems without links, and for folders.
        if (::link(path.c_str(), aside.c_str()) == 0) {
            sync_folder(folder_of(aside));
            return KeptAside::kept;
        }
        if (errno == EEXIST) return KeptAside::name_taken;
        if (errno == ENOENT && !is_there(path)) return KeptAside::gone;
    }
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err == EEXIST) return KeptAside::name_taken;
        if (err == ENOENT && !is_there(path)) return KeptAside::gone;
        if (err != EINVAL && err != ENOSYS) return std::unexpected(os_error_text(err));
        // A file system that cannot refuse to replace: look first.
        if (is_there(aside)) return KeptAside::name_taken;
        if (::rename(path.c_str(), aside.c_str()) != 0) return std::unexpected(os_error_text(errno));
    }
    sync_folder(folder_of(aside));
    return KeptAside::kept;
}

std::expected<void, std::string> replace_file_contents(const std::string& path, std::string_view bytes) {
    auto target = final_target(path);
    if (!target) return std::unexpected(target.error());
    struct stat old {};
    const bool existed = ::stat(target->c_str(), &old) == 0;
    if (existed && S_ISDIR(old.st_mode)) return std::unexpected(os_error_text(EISDIR));

    auto made = create_unique_beside(*target);
    if (!made) return std::unexpected(made.error());
    auto [fd, temporary] = std::move(*made);
    std::expected<void, std::string> done = write_all(fd, bytes);
    if (done && existed && ::fchmod(fd, old.st_mode & 07777) != 0) done = std::unexpected(os_error_text(errno));
    if (done && ::fsync(fd) != 0) done = std::unexpected(os_error_text(errno));
    if (::close(fd) != 0 && done) done = std::unexpected(os_error_text(errno));
    if (done && ::rename(temporary.c_str(), target->c_str()) != 0) done = std::unexpected(os_error_text(errno));
    if (!done) {
        ::unlink(temporary.c_str());
        return done;
    }
    sync_folder(folder_of(*target));
    return {};
}

}  // namespace qv::platform
