#include "platform/app_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform {

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

namespace {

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

std::string temporary_path_for(const std::string& target) {
    return std::filesystem::path(target).replace_extension("json.tmp").string();
}

std::expected<OutputFile, std::string> OutputFile::create(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return OutputFile(fd, path);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
}

std::expected<void, std::string> OutputFile::write(std::string_view bytes) {
    if (fd_ < 0) return std::unexpected(os_error_text(EBADF));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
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

void remove_file_quietly(const std::string& path) { ::unlink(path.c_str()); }

std::expected<void, std::string> replace_file(const std::string& from, const std::string& to, bool flush) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        ::unlink(from.c_str());
        return std::unexpected(os_error_text(err));
    }
    if (flush) {
        std::string dir = std::filesystem::path(to).parent_path().string();
        if (dir.empty()) dir = ".";
        Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The rename already happened; a folder that cannot be synced is not worth failing for.
        if (fd.get() >= 0) ::fsync(fd.get());
    }
    return {};
}

std::expected<std::string, ReadFileError> read_file(const std::string& path, std::size_t max_bytes) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        int err = errno;
        return std::unexpected(ReadFileError{err == ENOENT, os_error_text(err)});
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadFileError{false, os_error_text(errno)});
    if (S_ISDIR(st.st_mode)) return std::unexpected(ReadFileError{false, os_error_text(EISDIR)});
    if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        return std::unexpected(ReadFileError{false, os_error_text(EFBIG)});
    }
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    while (true) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadFileError{false, os_error_text(errno)});
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            return std::unexpected(ReadFileError{false, os_error_text(EFBIG)});
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<RegularFile, ReadFileError> RegularFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        return std::unexpected(ReadFileError{err == ENOENT, os_error_text(err)});
    }
    Fd guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(ReadFileError{false, os_error_text(errno)});
    if (S_ISDIR(st.st_mode)) return std::unexpected(ReadFileError{false, os_error_text(EISDIR)});
    if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFileError{false, "not a regular file"});
    // Reads of a regular file never block; the flag only kept the open itself from waiting.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    RegularFile file(fd, static_cast<std::uint64_t>(st.st_size), ns);
    (void)guard.release();
    return file;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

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
