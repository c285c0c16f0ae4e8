#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace qv::platform {

std::optional<std::span<const std::uint8_t>> map_file_for_run(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::span<const std::uint8_t>> mapped;
    const std::lock_guard lock(mutex);
    if (const auto it = mapped.find(path); it != mapped.end()) return it->second;
    // Not blocking: a FIFO at the path is refused by the check below instead of waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    void* data = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);  // the mapping keeps the file
    if (data == MAP_FAILED) return std::nullopt;
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(st.st_size));
    mapped.emplace(path, bytes);
    return bytes;
}

}  // namespace qv::platform
