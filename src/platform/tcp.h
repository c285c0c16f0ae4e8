#pragma once
// TCP client sockets with time-outs. Name resolution is a replaceable function so that callers
// can be tested without DNS. Errors carry the system's own text.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// A resolved address list in the resolver's order, or the resolver's error text.
using ResolveResult = std::expected<std::vector<SocketAddress>, std::string>;
using Resolver = std::function<ResolveResult(const std::string& host, std::uint16_t port)>;

// The system resolver (getaddrinfo, TCP stream addresses only).
ResolveResult system_resolve(const std::string& host, std::uint16_t port);

// A literal IPv4 or IPv6 address with a port; empty for anything else.
std::optional<SocketAddress> literal_address(const std::string& address, std::uint16_t port);

// The system's text for an errno value.
std::string system_error_text(int error_number);

struct IoError {
    int code = 0;  // errno; 0 for a closed peer where bytes were still expected
    std::string text;
};

class TcpStream {
public:
    TcpStream() = default;
    explicit TcpStream(int fd) : fd_(fd) {}
    TcpStream(TcpStream&& other) noexcept : fd_(other.fd_), write_timeout_(other.write_timeout_) { other.fd_ = -1; }
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream() { close(); }

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

    std::expected<void, std::string> set_read_timeout(std::chrono::milliseconds timeout);
    std::expected<void, std::string> set_write_timeout(std::chrono::milliseconds timeout);
    // Fixes the kernel's send buffer at `bytes` (it reserves about twice that for its own
    // bookkeeping) instead of letting it grow to megabytes.
    std::expected<void, std::string> set_send_buffer(std::size_t bytes);

    // Writes every byte or fails; a write time-out (EAGAIN) is a failure, and a closed peer
    // gives an error instead of a signal. The write time-out bounds the whole call: a peer that
    // takes a few bytes now and then cannot stretch it.
    std::expected<void, IoError> write_all(std::span<const std::byte> bytes);
    std::expected<void, IoError> write_all(std::string_view text);

    // One read call (repeated only when interrupted); 0 means the peer closed. A read
    // time-out is an error.
    std::expected<std::size_t, IoError> read_some(std::span<std::byte> buffer);

private:
    int fd_ = -1;
    std::optional<std::chrono::milliseconds> write_timeout_;
};

// Tries each address in order with `timeout_per_address`; the first that connects is returned.
// Empty when none connects (the individual errors are not kept).
std::optional<TcpStream> connect_first(const std::vector<SocketAddress>& addresses,
                                       std::chrono::milliseconds timeout_per_address);

}  // namespace qv::platform
