/*
 * Answers what a path names through stat, and reads whole regular files through `RegularFile`. The
 * two paths are separate: the read takes its size from the file it has opened, not from an earlier
 * `file_status`.
 */
#include "platform/file_status.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace qv::platform {

namespace {

// For ENOENT this gives "No such file or directory (os error 2)".
std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

FileStatus status_of(const struct stat& st) {
    FileStatus s;
    s.regular = S_ISREG(st.st_mode);
    s.directory = S_ISDIR(st.st_mode);
    s.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Widened before multiplying so the product is 64-bit: 2 s and 5 ns give 2000000005.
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
    auto file = RegularFile::open(path);
    if (!file) return std::unexpected(std::move(file.error()));
    // Checked before the buffer is allocated, so an oversized file costs no memory; exactly
    // `max_bytes` still passes.
    if (file->size() > max_bytes) return std::unexpected(ReadFileError{false, os_error_text(EFBIG)});
    std::string out(static_cast<std::size_t>(file->size()), '\0');
    auto* data = reinterpret_cast<std::uint8_t*>(out.data());
    auto got = file->read_at(0, {data, out.size()});
    if (!got) return std::unexpected(ReadFileError{false, std::move(got.error())});
    // A file cut short since it was opened is read as it now is.
    out.resize(*got);
    return out;
}

}  // namespace qv::platform
