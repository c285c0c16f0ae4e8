#include "platform/file_status.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform {

namespace {

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

FileStatus status_of(const struct stat& st) {
    FileStatus s;
    s.regular = S_ISREG(st.st_mode);
    s.directory = S_ISDIR(st.st_mode);
    s.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    s.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return s;
}

}  // namespace

std::optional<FileStatus> file_status(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return status_of(st);
}

std::expected<std::string, ReadFileError> read_regular_file(const std::string& path, std::size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        return std::unexpected(ReadFileError{err == ENOENT, os_error_text(err)});
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(ReadFileError{false, os_error_text(errno)});
    if (S_ISDIR(st.st_mode)) return std::unexpected(ReadFileError{false, os_error_text(EISDIR)});
    if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFileError{false, "not a regular file"});
    if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected(ReadFileError{false, os_error_text(EFBIG)});
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadFileError{false, os_error_text(errno)});
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes)
            return std::unexpected(ReadFileError{false, os_error_text(EFBIG)});
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace qv::platform
