/*
 * Wraps stat, realpath and getpid in plain values, turning a failed call's errno into error text.
 */
#include "platform/file_info.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/app_files.h"

namespace qv::platform {

std::expected<FileStamp, std::string> file_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
    FileStamp stamp;
    // The system's size is signed; a negative one would wrap to a huge number in the cast, so it
    // becomes 0.
    stamp.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    stamp.modified_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    stamp.modified_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    stamp.regular = S_ISREG(st.st_mode);
    return stamp;
}

std::expected<std::string, std::string> canonical_file_path(const std::string& path) {
    // Given null, realpath allocates the result itself, hence the copy and the `free` below. A
    // path that does not exist fails here.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::unexpected(os_error_text(errno));
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace qv::platform
