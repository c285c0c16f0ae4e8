#include "platform/file_probe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qv::platform {

std::expected<void, std::string> check_readable(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        char buffer[256] = {};
        // The GNU strerror_r may return a static text instead of filling the buffer.
        const char* text = strerror_r(error, buffer, sizeof buffer);
        return std::unexpected(text ? std::string(text) : "error " + std::to_string(error));
    }
    ::close(fd);
    return {};
}

}  // namespace qv::platform
