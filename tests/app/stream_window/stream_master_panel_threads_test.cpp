// CONNECT and DISCONNECT clicked on the STREAM MASTER panel against a scripted Icecast source
// login on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/controls/control_panel.h"
#include "app/support/app_fixture.h"
#include "app/support/ui_driver.h"
#include "platform/tcp_test_support.h"

namespace qv::testing {
namespace {

using namespace std::chrono_literals;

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
            released_.wait_for(lock, 10s, [this] { return !held_; });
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

class StreamMasterPanel : public WithGui<> {
protected:
    void SetUp() override {
        WithGui::SetUp();
        if (IsSkipped()) return;
        for (auto& p : app_->layout.panels) p.visible = p.key == "master";
        ui.steps(2);
    }
    // Frames until `done` holds, for at most 10 s.
    template <class Done>
    bool frames_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
            ui.step();
        }
        return true;
    }
    std::vector<bool> taps() {
        std::vector<bool> out;
        for (const auto& c : commands_of<command::SetStreamTap>(engine_.take_commands())) out.push_back(c.tap.has_value());
        return out;
    }
};

TEST_F(StreamMasterPanel, ConnectLogsInThenDisconnectEnds) {
    ScriptedLogin server("HTTP/1.0 200 OK\r\n\r\n", true);
    app_->stream_settings.server = "127.0.0.1";
    app_->stream_settings.port = server.port();
    engine_.take_commands();
    ASSERT_TRUE(ui.click("CONNECT / 配信開始"));
    EXPECT_EQ(app_->stream_status, "接続中…");
    EXPECT_EQ(taps(), std::vector<bool>{true});
    ui.step();
    EXPECT_TRUE(ui.shows("配信：接続中…"));
    EXPECT_TRUE(ui.shows("DISCONNECT / 配信終了")) << "from the moment of CONNECT";

    server.release();
    ASSERT_TRUE(frames_until([&] { return app_->connected; }));
    ui.step();
    EXPECT_TRUE(ui.shows("配信：接続済み / MP3配信中"));

    ASSERT_TRUE(ui.click("DISCONNECT / 配信終了"));
    EXPECT_EQ(app_->stream_status, "未接続");
    EXPECT_FALSE(app_->stream_connection);
    EXPECT_EQ(taps(), std::vector<bool>{false});
    ui.step();
    EXPECT_TRUE(ui.shows("CONNECT / 配信開始"));
    server.wait();  // the streaming thread closed its socket
    EXPECT_NE(server.login().find("SOURCE /stream HTTP/1.0\r\n"), std::string::npos) << server.login();
}

TEST_F(StreamMasterPanel, RefusedLoginShowsTheServersReplyAndTheButtonReturns) {
    ScriptedLogin server("HTTP/1.0 401 Unauthorized %n ##x\r\n\r\n");
    app_->stream_settings.server = "127.0.0.1";
    app_->stream_settings.port = server.port();
    ASSERT_TRUE(ui.click("CONNECT / 配信開始"));
    ASSERT_TRUE(frames_until([&] { return !app_->stream_connection; }));
    ui.step();
    EXPECT_TRUE(ui.shows("配信：Icecast接続が拒否されました: HTTP/1.0 401 Unauthorized %n ##x")) << ui.all_texts();
    EXPECT_TRUE(ui.shows("CONNECT / 配信開始"));
    server.wait();
}

}  // namespace
}  // namespace qv::testing
