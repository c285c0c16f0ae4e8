#include "platform/file_info.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/app_files.h"

namespace qv::platform {

std::expected<FileStamp, std::string> file_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
    FileStamp stamp;
    stamp.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    stamp.modified_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    stamp.modified_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    return stamp;
}

std::expected<std::string, std::string> canonical_file_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::unexpected(os_error_text(errno));
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::optional<std::string> read_bounded_regular_file(const std::string& path, std::size_t max_bytes) {
    // A quick look first, so that a device at the name is never even opened.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The name may have been replaced between the look and the open: judge the open file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    const std::size_t limit = max_bytes + 1;
    for (;;) {
        if (have == out.size()) {
            if (out.size() >= limit) break;
            out.resize(std::min(limit, out.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
        if (have > max_bytes) return std::nullopt;
    }
    out.resize(have);
    return out;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace qv::platform
