#pragma once
// Where the system's own files live, and how they are replaced safely.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// The folder that holds the running executable (from /proc/self/exe), if it can be found.
std::optional<std::string> executable_dir();

// `name` joined to `dir`, or the bare name when there is no folder.
std::string path_in_dir(const std::optional<std::string>& dir, std::string_view name);
// `name` next to the executable, or the bare name when its folder cannot be found.
std::string path_next_to_executable(std::string_view name);

// The temporary file of an atomic save: the target with its extension replaced by
// "json.tmp" (music-library.json → music-library.json.tmp), in the same folder.
std::string temporary_path_for(const std::string& target);

// Creates or truncates `path` and writes all bytes; with `flush` the data reach the disk
// before it returns. The error is the system's text.
std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes, bool flush);
// A file written piece by piece, so a large text need not sit in memory whole.
class OutputFile {
public:
    // Creates or truncates `path`.
    static std::expected<OutputFile, std::string> create(const std::string& path);
    OutputFile(OutputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    ~OutputFile();

    std::expected<void, std::string> write(std::string_view bytes);
    // With `flush` the data reach the disk; then the file is closed.
    std::expected<void, std::string> finish(bool flush);

private:
    explicit OutputFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Renames `from` over `to`; with `flush` the folder is synced so the rename survives a crash.
std::expected<void, std::string> replace_file(const std::string& from, const std::string& to, bool flush);

// Removes a file (never a folder); a file that is not there counts as removed.
void remove_file_quietly(const std::string& path);

struct ReadFileError {
    bool not_found = false;
    std::string text;
};
// The whole file; `max_bytes` guards against a file far larger than any the system writes.
std::expected<std::string, ReadFileError> read_file(const std::string& path, std::size_t max_bytes);

}  // namespace qv::platform
