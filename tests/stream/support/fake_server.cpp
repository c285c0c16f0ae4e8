/*
 * Plays the server end of a TCP connection for client tests. One thread accepts connections in
 * turn and runs the script on each; the connection object closes its socket once the script
 * returns. Reading goes through fill_once, which waits on the socket and appends to buffer_, and
 * the read calls differ in when they stop and what they take out of it.
 */
#include "fake_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace qv::testing {

FakeConnection::Fill FakeConnection::fill_once(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (fd_ < 0) return Fill::Closed;
    // poll waits for ever on a negative time-out. Less than a millisecond left is cut to 0 and
    // also ends here.
    if (left.count() <= 0) return Fill::Timeout;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return Fill::Timeout;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return Fill::Closed;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return Fill::Data;
}

bool FakeConnection::fill(std::chrono::steady_clock::time_point deadline) { return fill_once(deadline) == Fill::Data; }

std::string FakeConnection::read_until(std::string_view delimiter, std::chrono::milliseconds timeout) {
    // One deadline covers the whole loop, so a peer that sends byte by byte can't stretch the
    // time-out.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto at = buffer_.find(delimiter); at != std::string::npos) {
            std::string out = buffer_.substr(0, at + delimiter.size());
            buffer_.erase(0, at + delimiter.size());
            return out;
        }
        if (!fill(deadline)) return {};
    }
}

std::string FakeConnection::read_to_end(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fill(deadline)) {
    }
    return std::exchange(buffer_, {});
}

std::size_t FakeConnection::read_once(std::chrono::milliseconds timeout) {
    // Bytes left by earlier calls go first, so the size returned is that of one recv alone.
    buffer_.clear();
    if (fill_once(std::chrono::steady_clock::now() + timeout) != Fill::Data) return 0;
    return std::exchange(buffer_, {}).size();
}

void FakeConnection::send(std::string_view bytes) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and end the test
        // process. send may take only part, hence the loop.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool FakeConnection::wait_closed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        switch (fill_once(deadline)) {
            case Fill::Data: break;
            case Fill::Closed: return true;
            case Fill::Timeout: return false;
        }
    }
}

void FakeConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FakeServer::FakeServer(Script script, int connections) : listener_(16, 4096) {
    thread_ = std::thread([this, script = std::move(script), connections] {
        for (int i = 0; i < connections; ++i) {
            int fd = listener_.accept_one(15000);
            if (fd < 0) return;
            accepted_->fetch_add(1);
            FakeConnection c(fd);
            script(c);
        }
    });
}

void FakeServer::wait() {
    // The destructor calls this again after an explicit wait; a joined thread is no longer
    // joinable, so that does nothing.
    if (thread_.joinable()) thread_.join();
}

StreamSettings local_settings(std::uint16_t port, std::string password) {
    StreamSettings s;
    s.server = "127.0.0.1";
    s.port = port;
    s.password = std::move(password);
    return s;
}

}  // namespace qv::testing
