#pragma once
// TCP client sockets with time-outs. Name resolution is a replaceable function so that callers
// can be tested without DNS. Errors carry the system's own text. No system socket header is
// needed here: addresses and handles are kept in types of the language's own.

#include <array>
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

// One address as the system's socket functions take it, held as bytes (room and alignment for
// any address family); only the platform layer reads them.
struct SocketAddress {
    alignas(8) std::array<std::byte, 128> storage{};
    std::uint32_t length = 0;
};

// The system's handle of an open socket, wide enough for every system's kind of handle.
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kNoSocket = -1;

// A resolved address list in the resolver's order, or the resolver's error text.
using ResolveResult = std::expected<std::vector<SocketAddress>, std::string>;
using Resolver = std::function<ResolveResult(const std::string& host, std::uint16_t port)>;

// The system resolver (getaddrinfo, TCP stream addresses only).
ResolveResult system_resolve(const std::string& host, std::uint16_t port);

// A literal IPv4 or IPv6 address with a port; empty for anything else.
std::optional<SocketAddress> literal_address(const std::string& address, std::uint16_t port);

// The system's text for one of its error numbers.
std::string system_error_text(int error_number);

struct IoError {
    int code = 0;  // the system's error number; 0 for a closed peer where bytes were still expected
    std::string text;
    bool timed_out = false;  // the read or write time-out ran out
};

class TcpStream {
public:
    TcpStream() = default;
    explicit TcpStream(NativeSocket handle) : handle_(handle) {}
    TcpStream(TcpStream&& other) noexcept
        : handle_(other.handle_), read_timeout_(other.read_timeout_), write_timeout_(other.write_timeout_) {
        other.handle_ = kNoSocket;
    }
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream() { close(); }

    bool is_open() const { return handle_ != kNoSocket; }
    // For tests that look at the socket's options.
    NativeSocket native_handle() const { return handle_; }
    void close();

    std::expected<void, std::string> set_read_timeout(std::chrono::milliseconds timeout);
    std::expected<void, std::string> set_write_timeout(std::chrono::milliseconds timeout);
    // Fixes the kernel's send buffer at `bytes` (it reserves about twice that for its own
    // bookkeeping) instead of letting it grow to megabytes.
    std::expected<void, std::string> set_send_buffer(std::size_t bytes);

    // Writes every byte or fails; a write time-out is a failure, and a closed peer
    // gives an error instead of a signal. The write time-out bounds the whole call: a peer that
    // takes a few bytes now and then cannot stretch it.
    std::expected<void, IoError> write_all(std::span<const std::byte> bytes);
    std::expected<void, IoError> write_all(std::string_view text);

    // One read call (repeated only when interrupted); 0 means the peer closed. A read
    // time-out is an error.
    std::expected<std::size_t, IoError> read_some(std::span<std::byte> buffer);
    // As above, but the wait for bytes also ends at `deadline`: it lasts the read time-out or
    // until the deadline, whichever is sooner, and its end is a time-out either way. Bytes that
    // are already there are taken even once the deadline has passed, so a caller held up by a
    // busy machine does not lose a reply that came in time.
    std::expected<std::size_t, IoError> read_some(std::span<std::byte> buffer,
                                                  std::chrono::steady_clock::time_point deadline);

private:
    NativeSocket handle_ = kNoSocket;
    std::optional<std::chrono::milliseconds> read_timeout_;
    std::optional<std::chrono::milliseconds> write_timeout_;
};

// Tries each address in order with `timeout_per_address`; the first that connects is returned.
// Empty when none connects (the individual errors are not kept).
std::optional<TcpStream> connect_first(const std::vector<SocketAddress>& addresses,
                                       std::chrono::milliseconds timeout_per_address);

}  // namespace qv::platform
