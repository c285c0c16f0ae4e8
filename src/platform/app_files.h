#pragma once
// Where the system's own files live, and how they are replaced safely.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::platform {

// The system's text for an error number, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);

// The folder that holds the running executable (from /proc/self/exe), if it can be found.
std::optional<std::string> executable_dir();

// `name` joined to `dir`, or the bare name when there is no folder.
std::string path_in_dir(const std::optional<std::string>& dir, std::string_view name);
// `name` next to the executable, or the bare name when its folder cannot be found.
std::string path_next_to_executable(std::string_view name);

// The folder `path` lies in: its parent, or "." for a bare name.
std::string folder_of(const std::string& path);

// The temporary file of an atomic save: the target with its extension replaced by
// "json.tmp" (music-library.json → music-library.json.tmp), in the same folder.
std::string temporary_path_for(const std::string& target);

// Creates or truncates `path` and writes all bytes; with `flush` the data reach the disk
// before it returns. The error is the system's text; a file it created is removed again when
// the writing fails (a full disk leaves no empty file behind).
std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes, bool flush);
// A file written piece by piece, so a large text need not sit in memory whole. Unless `finish`
// succeeds, the file is removed: a failed write, a failed finish, or dropping it unfinished.
class OutputFile {
public:
    // Creates or truncates `path`.
    static std::expected<OutputFile, std::string> create(const std::string& path);
    OutputFile(OutputFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();

    std::expected<void, std::string> write(std::string_view bytes);
    // With `flush` the data reach the disk; then the file is closed.
    std::expected<void, std::string> finish(bool flush);

private:
    OutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    void discard();
    int fd_ = -1;
    std::string path_;
};

// Renames `from` over `to`; with `flush` the folder is synced so the rename survives a crash.
// `from` is a save's temporary file: when the rename fails it is removed, `to` stays as it was.
std::expected<void, std::string> replace_file(const std::string& from, const std::string& to, bool flush);

// A save: writes `bytes` to `temporary` (`write_file`) and renames it over `target`
// (`replace_file`), so `target` is either the old file or the whole new one; with `flush` both
// reach the disk. The error is the system's text; the temporary file is gone after a failure.
std::expected<void, std::string> save_through_temporary(const std::string& temporary, const std::string& target,
                                                         std::string_view bytes, bool flush);

// Removes a file (never a folder); a file that is not there counts as removed.
void remove_file_quietly(const std::string& path);

struct ReadFileError {
    bool not_found = false;
    // Something other than a regular file is there: a folder, a FIFO, a device or a socket.
    bool not_regular = false;
    std::string text;
};

// A regular file opened for reading. The name is looked at first (links followed), and anything
// but a regular file is refused without being opened: a FIFO is never waited on and a device is
// never touched. The open itself never blocks either.
class RegularFile {
public:
    static std::expected<RegularFile, ReadFileError> open(const std::string& path);
    RegularFile(RegularFile&& other) noexcept
        : fd_(other.fd_), size_(other.size_), modified_ns_(other.modified_ns_) {
        other.fd_ = -1;
    }
    RegularFile& operator=(RegularFile&&) = delete;
    RegularFile(const RegularFile&) = delete;
    ~RegularFile();

    // Size and last-write time (nanoseconds since 1970) when it was opened.
    std::uint64_t size() const { return size_; }
    std::int64_t modified_ns() const { return modified_ns_; }
    // Reads up to `out.size()` bytes at `offset`; fewer only at the end of the file.
    std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    RegularFile(int fd, std::uint64_t size, std::int64_t modified_ns)
        : fd_(fd), size_(size), modified_ns_(modified_ns) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::int64_t modified_ns_ = 0;
};

// Pages in fresh memory that is about to be written, with one call: touching it a page at a
// time costs more than the writing. Only a hint (a no-op on kernels without it).
void populate_for_writing(void* p, std::size_t n);

// A regular file (opened as `RegularFile` opens it) of at most `max_bytes`, read front to back in
// pieces: for a file better not held in memory whole.
class FileReader {
public:
    static std::expected<FileReader, ReadFileError> open(const std::string& path, std::size_t max_bytes);

    std::uint64_t size() const { return file_.size(); }
    // The next bytes into `out`, as many as fit before the end of the file; 0 at the end. A
    // file that grows past the limit while it is read fails with the system's "File too large".
    std::expected<std::size_t, std::string> read(std::span<char> out);

private:
    FileReader(RegularFile file, std::size_t max_bytes) : file_(std::move(file)), max_bytes_(max_bytes) {}
    RegularFile file_;
    std::size_t max_bytes_;
    std::uint64_t offset_ = 0;
};

// The whole content of a regular file (opened as `RegularFile` opens it) of at most `max_bytes`:
// the limit is checked on the open file before anything is read, and a file that grows past it
// while it is read is refused too. Every file the program reads whole is read through here.
std::expected<std::string, ReadFileError> read_file(const std::string& path, std::size_t max_bytes);

}  // namespace qv::platform
