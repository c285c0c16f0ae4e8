#pragma once
// A scripted Icecast source login for the app's thread tests, which the stream folder's scripted
// server is not linked into.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/tcp_test_support.h"

namespace qv::testing {

// One Icecast source login on 127.0.0.1, answered with `reply` once the test lets it through;
// then it reads until the client closes (at most 10 s).
class ScriptedLogin {
public:
    explicit ScriptedLogin(std::string reply, bool held = false) : held_(held), thread_([this, reply = std::move(reply)] {
        const int fd = listener_.accept_one();
        if (fd < 0) return;
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        bool replied = false;
        while (::poll(&p, 1, 10000) > 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            if (replied) continue;
            {
                std::lock_guard lock(mutex_);
                login_.append(buf, static_cast<std::size_t>(n));
                if (login_.find("\r\n\r\n") == std::string::npos) continue;
            }
            std::unique_lock lock(mutex_);
            released_.wait_for(lock, std::chrono::seconds(10), [this] { return !held_; });
            lock.unlock();
            replied = true;
            (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }) {}
    ~ScriptedLogin() {
        release();
        wait();
    }
    std::uint16_t port() const { return listener_.port(); }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // Waits until the client has closed; afterwards `login()` is the request it sent.
    void wait() {
        if (thread_.joinable()) thread_.join();
    }
    const std::string& login() const { return login_; }

private:
    LoopbackListener listener_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_;
    std::string login_;
    std::thread thread_;
};

}  // namespace qv::testing
