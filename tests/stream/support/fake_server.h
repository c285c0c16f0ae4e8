#pragma once
// A scripted server on 127.0.0.1: it accepts connections one after another and runs the test's
// script on each, on its own thread, so a client's bytes can be checked exactly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/tcp_test_support.h"
#include "stream/stream_settings.h"

namespace qv::testing {

class FakeConnection {
public:
    explicit FakeConnection(int fd) : fd_(fd) {}
    FakeConnection(const FakeConnection&) = delete;
    FakeConnection& operator=(const FakeConnection&) = delete;
    ~FakeConnection() { close(); }

    // Everything received up to and including `delimiter` (empty when the peer closed first or
    // nothing came within the time-out); bytes after it stay buffered for the next call.
    std::string read_until(std::string_view delimiter, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Everything until the peer closes or `timeout` passes.
    std::string read_to_end(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // One read of at most 4 kB within `timeout`; the bytes are dropped. 0 when none came.
    std::size_t read_once(std::chrono::milliseconds timeout);
    void send(std::string_view bytes);
    // True once the peer has closed its end (bytes that arrive meanwhile are kept), false when
    // `timeout` passes first.
    bool wait_closed(std::chrono::milliseconds timeout);
    void close();

private:
    enum class Fill { Data, Closed, Timeout };
    // One wait for bytes until `deadline`; what came of it.
    Fill fill_once(std::chrono::steady_clock::time_point deadline);
    bool fill(std::chrono::steady_clock::time_point deadline);
    int fd_;
    std::string buffer_;
};

class FakeServer {
public:
    using Script = std::function<void(FakeConnection&)>;
    // Serves `connections` connections with `script`; the listener keeps a small receive
    // window so that a peer that stops reading shows quickly.
    explicit FakeServer(Script script, int connections = 1);
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;
    ~FakeServer() { wait(); }

    std::uint16_t port() const { return listener_.port(); }
    // Waits until every script has finished.
    void wait();
    // Connections accepted so far.
    int accepted() const { return accepted_->load(); }

private:
    LoopbackListener listener_;
    std::shared_ptr<std::atomic<int>> accepted_ = std::make_shared<std::atomic<int>>(0);
    std::thread thread_;
};

// Settings that point at 127.0.0.1:port with Icecast 2 defaults and a test password.
StreamSettings local_settings(std::uint16_t port, std::string password = "pw");

}  // namespace qv::testing

#include <ostream>

#include "stream/stream_connection.h"

namespace qv {
inline void PrintTo(const StreamStatus& s, std::ostream* os) {
    static const char* names[] = {"Connected", "Stopped", "Error", "MetadataWarning"};
    *os << names[static_cast<int>(s.kind)];
    if (!s.text.empty()) *os << "(\"" << s.text << "\")";
}
}  // namespace qv
