/*
 * Resolves names or literal addresses into byte-held socket addresses, connects to them in turn
 * and moves bytes over the resulting blocking socket. A connect runs non-blocking under a deadline
 * and then hands over a blocking socket, since later reads and writes rely on the kernel's own
 * send and receive time-outs. The stream owns its handle and remembers the time-outs it set,
 * because calls with a deadline have to work out what is left of them. System failures come back
 * as values with the system's text, and an expired wait is reported as EAGAIN whether the kernel
 * or poll noticed it.
 */
#include "platform/tcp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace qv::platform {

// The public header avoids the system's socket types, so its byte array is checked here: 128
// bytes, aligned to 8, must hold the largest address. The casts below depend on both.
static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::storage));
static_assert(alignof(sockaddr_storage) <= 8);

namespace {

sockaddr_storage* address_of(SocketAddress& a) { return reinterpret_cast<sockaddr_storage*>(a.storage.data()); }
const sockaddr_storage* address_of(const SocketAddress& a) {
    return reinterpret_cast<const sockaddr_storage*>(a.storage.data());
}

int fd_of(NativeSocket handle) { return static_cast<int>(handle); }

// With a send or receive time-out set, a time-out shows as EAGAIN.
IoError io_error(int code) { return IoError{code, system_error_text(code), code == EAGAIN || code == EWOULDBLOCK}; }

}  // namespace

std::string system_error_text(int error_number) {
    char buffer[256] = {};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return text ? std::string(text) : std::string("error ") + std::to_string(error_number);
}

ResolveResult system_resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // For EAI_SYSTEM the real cause is in errno, and gai_strerror would give only a general
        // text.
        std::string text = rc == EAI_SYSTEM ? system_error_text(errno) : std::string(gai_strerror(rc));
        return std::unexpected(std::move(text));
    }
    std::vector<SocketAddress> out;
    for (addrinfo* p = list; p; p = p->ai_next) {
        if (p->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress a;
        std::memcpy(address_of(a), p->ai_addr, p->ai_addrlen);
        // The length differs by address family and goes to connect unchanged, so it must travel
        // with the bytes.
        a.length = p->ai_addrlen;
        out.push_back(a);
    }
    freeaddrinfo(list);
    return out;
}

// Tries IPv4 first, then IPv6, with inet_pton, which never asks DNS. The port is stored in network
// byte order: 80 becomes the bytes 0x00 0x50.
std::optional<SocketAddress> literal_address(const std::string& address, std::uint16_t port) {
    SocketAddress a;
    auto* v4 = reinterpret_cast<sockaddr_in*>(address_of(a));
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.length = sizeof(sockaddr_in);
        return a;
    }
    // Starts again from zeroed storage, so the IPv6 flow and scope fields that are not set below
    // stay 0.
    a = SocketAddress{};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(address_of(a));
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.length = sizeof(sockaddr_in6);
        return a;
    }
    return std::nullopt;
}

// Closes the socket held so far before taking the other's, and leaves the other without one, so
// that a handle is closed by exactly one stream. Without the self-check, a self-move would close
// the very socket it keeps.
TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        read_timeout_ = other.read_timeout_;
        write_timeout_ = other.write_timeout_;
        other.handle_ = kNoSocket;
    }
    return *this;
}

void TcpStream::close() {
    if (handle_ != kNoSocket) {
        ::close(fd_of(handle_));
        // Clearing the handle makes a second close, or the destructor after it, do nothing; the
        // number may by then belong to another file.
        handle_ = kNoSocket;
    }
}

namespace {

std::expected<void, std::string> set_timeout(NativeSocket handle, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    // Splits the time into whole seconds and microseconds: 2500 ms gives 2 s and 500000 us. A
    // time-out of 0 makes the kernel wait without limit.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (setsockopt(fd_of(handle), SOL_SOCKET, option, &tv, sizeof tv) != 0) return std::unexpected(system_error_text(errno));
    return {};
}

// Non-blocking connect bounded by `timeout`; the socket is blocking again on success.
std::optional<TcpStream> connect_one(const SocketAddress& address, std::chrono::milliseconds timeout) {
    const sockaddr_storage* target = address_of(address);
    int fd = ::socket(target->ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    // From here the stream owns the descriptor, so each early return below closes it.
    TcpStream stream(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(target), address.length) != 0) {
        // Both codes mean that the connect goes on in the background, also after a signal; calling
        // connect again would not be the way to learn its outcome.
        if (errno != EINPROGRESS && errno != EINTR) return std::nullopt;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Worked out afresh on each pass, so signals that interrupt poll cannot lengthen the
            // wait.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd, POLLOUT, 0};
            int rc = ::poll(&p, 1, static_cast<int>(left.count()));
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0) return std::nullopt;
            break;
        }
        // A socket turns writable when a connect fails as well as when it succeeds; SO_ERROR tells
        // which.
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return std::nullopt;
    }
    // Reached after an immediate connect too. The socket must block again, because on a
    // non-blocking one the kernel's time-outs have no effect and a read without data would fail at
    // once.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
    return stream;
}

}  // namespace

std::expected<void, std::string> TcpStream::set_read_timeout(std::chrono::milliseconds timeout) {
    auto r = set_timeout(handle_, SO_RCVTIMEO, timeout);
    // Remembered only once the kernel has accepted it; the read with a deadline takes the sooner
    // of the two.
    if (r) read_timeout_ = timeout;
    return r;
}

std::expected<void, std::string> TcpStream::set_write_timeout(std::chrono::milliseconds timeout) {
    auto r = set_timeout(handle_, SO_SNDTIMEO, timeout);
    if (r) write_timeout_ = timeout;
    return r;
}

std::expected<void, std::string> TcpStream::set_send_buffer(std::size_t bytes) {
    // The option takes an int, so a larger size is capped instead of wrapping to a negative one.
    const int value = bytes > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
    if (setsockopt(fd_of(handle_), SOL_SOCKET, SO_SNDBUF, &value, sizeof value) != 0) return std::unexpected(system_error_text(errno));
    return {};
}

std::expected<void, IoError> TcpStream::write_all(std::span<const std::byte> bytes) {
    // The kernel's time-out restarts with every send call; after a partial send the next one
    // gets only what is left of the call's time-out, and the full one is set back at the end.
    const auto deadline = std::chrono::steady_clock::now() + write_timeout_.value_or(std::chrono::milliseconds(0));
    bool shortened = false;
    auto finish = [&](std::expected<void, IoError> result) {
        // Later writes on this stream count on the full time-out, so it is put back on success and
        // failure alike. The result of that call is dropped, so as not to hide the outcome of the
        // write.
        if (shortened) (void)set_timeout(handle_, SO_SNDTIMEO, *write_timeout_);
        return result;
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE would
        // by default end the process.
        ssize_t n = ::send(fd_of(handle_), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            // EAGAIN here is the write time-out: it ends the write like any other error.
            return finish(std::unexpected(io_error(errno)));
        }
        if (n == 0) return finish(std::unexpected(IoError{0, "failed to write whole buffer"}));
        done += static_cast<std::size_t>(n);
        // With a time-out of 1000 ms, a first send that takes part of the bytes after 300 ms
        // leaves about 700 ms for the next. Without a time-out the deadline is never looked at.
        if (done < bytes.size() && write_timeout_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // A time-out of 0 would mean none at all.
            if (left < std::chrono::milliseconds(1)) return finish(std::unexpected(io_error(EAGAIN)));
            if (!set_timeout(handle_, SO_SNDTIMEO, left)) {
                const int code = errno;
                return finish(std::unexpected(IoError{code, system_error_text(code)}));
            }
            shortened = true;
        }
    }
    return finish({});
}

std::expected<void, IoError> TcpStream::write_all(std::string_view text) {
    return write_all(std::as_bytes(std::span(text.data(), text.size())));
}

std::expected<std::size_t, IoError> TcpStream::read_some(std::span<std::byte> buffer) {
    for (;;) {
        ssize_t n = ::recv(fd_of(handle_), buffer.data(), buffer.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(io_error(errno));
    }
}

std::expected<std::size_t, IoError> TcpStream::read_some(std::span<std::byte> buffer,
                                                         std::chrono::steady_clock::time_point deadline) {
    using std::chrono::milliseconds;
    // The wait is poll's, so the socket's own receive time-out stays as it is for plain reads.
    const auto wait_ends = read_timeout_ ? std::min(deadline, std::chrono::steady_clock::now() + *read_timeout_) : deadline;
    for (;;) {
        // Rounded up: a wait cut to 0 ms before its end would only spin.
        const auto left = std::chrono::ceil<milliseconds>(wait_ends - std::chrono::steady_clock::now());
        // A deadline 50 ms in the past gives -50, which poll would take as a wait without end; as
        // 0 it becomes a single look for bytes already there.
        const int wait_ms = static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, INT_MAX));
        pollfd p{fd_of(handle_), POLLIN, 0};
        const int rc = ::poll(&p, 1, wait_ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error(errno));
        }
        // Poll reports its time-out without an error number, so EAGAIN stands in and sets
        // `timed_out` just as the kernel's own time-out does.
        if (rc == 0) return std::unexpected(io_error(EAGAIN));
        // Readable, closed or failed: the read says which, without waiting.
        return read_some(buffer);
    }
}

std::optional<TcpStream> connect_first(const std::vector<SocketAddress>& addresses,
                                       std::chrono::milliseconds timeout_per_address) {
    // Strictly one after the other, so the waits add up: three silent addresses at 2 s each take
    // about 6 s. An empty list gives no stream at once.
    for (const auto& address : addresses) {
        if (auto stream = connect_one(address, timeout_per_address)) return stream;
    }
    return std::nullopt;
}

}  // namespace qv::platform
