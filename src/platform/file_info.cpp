#include "platform/file_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <span>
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
    stamp.regular = S_ISREG(st.st_mode);
    return stamp;
}

std::expected<std::string, std::string> canonical_file_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::unexpected(os_error_text(errno));
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::expected<std::string, ReadFileError> read_regular_file(const std::string& path, std::size_t max_bytes) {
    auto file = RegularFile::open(path);
    if (!file) return std::unexpected(std::move(file.error()));
    const ReadFileError too_large{false, os_error_text(EFBIG)};
    if (file->size() > max_bytes) return std::unexpected(too_large);
    // One byte more than the limit shows a file that grew after it was opened.
    std::string out(static_cast<std::size_t>(file->size()) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == out.size()) out.resize(std::min(max_bytes + 1, out.size() * 2));
        auto n = file->read_at(have, std::span(reinterpret_cast<std::uint8_t*>(out.data()) + have, out.size() - have));
        if (!n) return std::unexpected(ReadFileError{false, std::move(n.error())});
        have += *n;
        if (have > max_bytes) return std::unexpected(too_large);
        if (have < out.size()) break;  // the end of the file
    }
    out.resize(have);
    return out;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace qv::platform
