/*
 * Wraps the POSIX file calls in objects that own their descriptors and in functions that report
 * failures as text. Writing goes through OutputFile: create, any number of writes, then finish. A
 * save does this on a temporary file and then renames it over the target; when flushing, the data
 * are synced before the rename and the folder after it. Reading is layered: RegularFile checks and
 * opens, FileReader keeps the position and the size limit, and read_file grows one string until a
 * short read marks the end.
 */
#include "platform/app_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform {

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

namespace {

// Closes its descriptor on every early return, unless release() has handed it on; a negative
// number means that nothing is owned.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now so that a failing close is seen.
    int close() {
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

}  // namespace

std::optional<std::string> executable_dir() {
    std::error_code ec;
    // The error_code overload turns an unreadable link into an empty result instead of an
    // exception.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    std::filesystem::path dir = exe.parent_path();
    if (dir.empty()) return std::nullopt;
    return dir.string();
}

std::string path_in_dir(const std::optional<std::string>& dir, std::string_view name) {
    if (!dir || dir->empty()) return std::string(name);
    return (std::filesystem::path(*dir) / std::string(name)).string();
}

std::string path_next_to_executable(std::string_view name) { return path_in_dir(executable_dir(), name); }

std::string folder_of(const std::string& path) {
    std::string dir = std::filesystem::path(path).parent_path().string();
    return dir.empty() ? "." : dir;
}

// Only the last extension is replaced: a.b.json becomes a.b.json.tmp, and a bare data becomes
// data.json.tmp. Targets in one folder that differ only in their extension therefore share one
// temporary file.
std::string temporary_path_for(const std::string& target) {
    return std::filesystem::path(target).replace_extension("json.tmp").string();
}

std::expected<OutputFile, std::string> OutputFile::create(const std::string& path) {
    // O_TRUNC empties an existing file at once, so content that must survive a failed write
    // belongs in save_through_temporary.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return OutputFile(fd, path);
}

OutputFile::~OutputFile() { discard(); }

// Does nothing once fd_ is -1, so a second call, a moved-from object or a finished file is left
// alone.
void OutputFile::discard() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
}

// The system may take only part of the bytes, so the loop goes on with the rest: if 4 of 10 are
// taken, p moves on by 4 and left becomes 6. After a failure the file is gone and further calls
// return EBADF.
std::expected<void, std::string> OutputFile::write(std::string_view bytes) {
    if (fd_ < 0) return std::unexpected(os_error_text(EBADF));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because the calls in discard() can overwrite errno.
            const int err = errno;
            discard();
            return std::unexpected(os_error_text(err));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, std::string> OutputFile::finish(bool flush) {
    if (fd_ < 0) return std::unexpected(os_error_text(EBADF));
    if (flush && ::fsync(fd_) != 0) {
        const int err = errno;
        discard();
        return std::unexpected(os_error_text(err));
    }
    // Clearing fd_ before the close keeps the destructor from closing the number again or removing
    // the finished file. A failed close is not retried, since Linux has given up the descriptor by
    // then.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(path_.c_str());
        return std::unexpected(os_error_text(err));
    }
    return {};
}

std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes, bool flush) {
    auto file = OutputFile::create(path);
    if (!file) return std::unexpected(file.error());
    if (auto w = file->write(bytes); !w) return w;
    return file->finish(flush);
}

std::expected<void, std::string> save_through_temporary(const std::string& temporary, const std::string& target,
                                                         std::string_view bytes, bool flush) {
    // The new bytes must be complete, and with flush on disk, before the rename shows them under
    // the target's name.
    if (auto w = write_file(temporary, bytes, flush); !w) return w;
    return replace_file(temporary, target, flush);
}

void remove_file_quietly(const std::string& path) { ::unlink(path.c_str()); }

std::expected<void, std::string> replace_file(const std::string& from, const std::string& to, bool flush) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        ::unlink(from.c_str());
        return std::unexpected(os_error_text(err));
    }
    if (flush) {
        const std::string dir = folder_of(to);
        // A folder is synced through a descriptor of its own, for which read access is enough.
        Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The rename already happened; a folder that cannot be synced is not worth failing for.
        if (fd.get() >= 0) ::fsync(fd.get());
    }
    return {};
}

void populate_for_writing(void* p, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t kFrom = std::size_t{1} << 20;  // below this the faults cost little
    if (n < kFrom) return;
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Only whole pages inside the buffer are touched: the start is rounded up and the end down.
    // With 4096-byte pages, p = 5000 and n = 1048576 give 8192 to 1052672. The partial pages at
    // both ends fault in as usual.
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(page - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)n;
#endif
}

std::expected<FileReader, ReadFileError> FileReader::open(const std::string& path, std::size_t max_bytes) {
    auto file = RegularFile::open(path);
    if (!file) return std::unexpected(std::move(file.error()));
    if (file->size() > max_bytes) return std::unexpected(ReadFileError{false, false, os_error_text(EFBIG)});
    return FileReader(std::move(*file), max_bytes);
}

std::expected<std::size_t, std::string> FileReader::read(std::span<char> out) {
    // Reading one byte past the limit shows a file that grew after it was opened.
    const std::uint64_t room = max_bytes_ + std::uint64_t{1} - std::min<std::uint64_t>(offset_, max_bytes_ + std::uint64_t{1});
    // With a limit of 100, room is 101 at offset 0 and 1 at offset 100. A file of exactly 100
    // bytes then reads 0 and ends normally, while a 101st byte trips the check below.
    out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), room)));
    auto got = file_.read_at(offset_, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    if (!got) return std::unexpected(std::move(got.error()));
    offset_ += *got;
    if (offset_ > max_bytes_) return std::unexpected(os_error_text(EFBIG));
    return *got;
}

std::expected<std::string, ReadFileError> read_file(const std::string& path, std::size_t max_bytes) {
    auto reader = FileReader::open(path, max_bytes);
    if (!reader) return std::unexpected(std::move(reader.error()));
    std::string out;
    std::optional<std::string> failure;
    // One byte more than the size shows a file that grew after it was opened.
    std::size_t want = static_cast<std::size_t>(reader->size()) + 1;
    for (;;) {
        const std::size_t had = out.size();
        // Grows the string without zeroing the new part first. The callback can only return the
        // length to keep, so a read error leaves through failure and the length goes back to had.
        out.resize_and_overwrite(want, [&](char* p, std::size_t n) {
            populate_for_writing(p + had, n - had);
            auto got = reader->read(std::span(p + had, n - had));
            if (!got) {
                failure = std::move(got.error());
                return had;
            }
            return had + *got;
        });
        if (failure) return std::unexpected(ReadFileError{false, false, std::move(*failure)});
        if (out.size() < want) return out;  // the end of the file
        // A full buffer means the file may have grown. For a size of 10, want is 11, then 22 and
        // so on, up to max_bytes + 1; filling that last size makes the reader fail, so the loop
        // ends.
        want = std::min(max_bytes + 1, want * 2);
    }
}

std::expected<RegularFile, ReadFileError> RegularFile::open(const std::string& path) {
    const auto refused = [](const struct stat& st) -> std::optional<ReadFileError> {
        if (S_ISDIR(st.st_mode)) return ReadFileError{false, true, os_error_text(EISDIR)};
        if (!S_ISREG(st.st_mode)) return ReadFileError{false, true, "not a regular file"};
        return std::nullopt;
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        // Only ENOENT counts as not found; a denied permission, for example, is an ordinary error.
        return std::unexpected(ReadFileError{err == ENOENT, false, os_error_text(err)});
    }
    if (auto no = refused(st)) return std::unexpected(std::move(*no));
    // Without blocking, in case something else was put at the name since it was looked at.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        return std::unexpected(ReadFileError{err == ENOENT, false, os_error_text(err)});
    }
    Fd guard(fd);
    // Looks at the opened file itself, as the name may have come to mean another one since stat.
    // The size and time kept below thus belong to the file that will be read.
    if (::fstat(fd, &st) != 0) return std::unexpected(ReadFileError{false, false, os_error_text(errno)});
    if (auto no = refused(st)) return std::unexpected(std::move(*no));
    // The flag stays: reads of a regular file take no notice of it.
    const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // The guard lets go only after this object has taken the descriptor, so it is never without an
    // owner.
    RegularFile file(fd, static_cast<std::uint64_t>(st.st_size), ns);
    (void)guard.release();
    return file;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

// pread takes its own offset and leaves the descriptor's position alone, so calls do not depend on
// their order. Partial reads are continued, which leaves the end of the file as the only cause of
// a short count.
std::expected<std::size_t, std::string> RegularFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace qv::platform
