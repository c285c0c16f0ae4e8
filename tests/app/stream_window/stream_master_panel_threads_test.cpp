// CONNECT and DISCONNECT clicked on the STREAM MASTER panel against a scripted Icecast source
// login on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/controls/control_panel.h"
#include "app/support/app_fixture.h"
#include "app/support/scripted_login.h"
#include "app/support/ui_driver.h"

namespace qv::testing {
namespace {

using namespace std::chrono_literals;

// Clicks go through the drawn panel while the login runs in real time against a local server, so
// results are awaited by drawing frames.
class StreamMasterPanel : public WithGui<> {
protected:
    void SetUp() override {
        WithGui::SetUp();
        // A skip inside the base SetUp only returns from that function, so this one must stop by
        // itself before it touches app_.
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
    // One entry for each SetStreamTap since the last drain: true when it carries a tap, false when
    // it carries none. Other commands drained with them are discarded.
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
    // Empties the queue so that taps() below sees only what came after this point.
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
    // These hold straight after the click, without waiting; only the closing of the socket is
    // awaited, at the end.
    EXPECT_EQ(app_->stream_status, "未接続");
    EXPECT_FALSE(app_->stream_connection);
    EXPECT_EQ(taps(), std::vector<bool>{false});
    ui.step();
    EXPECT_TRUE(ui.shows("CONNECT / 配信開始"));
    server.wait();  // the streaming thread closed its socket
    EXPECT_NE(server.login().find("SOURCE /stream HTTP/1.0\r\n"), std::string::npos) << server.login();
}

TEST_F(StreamMasterPanel, RefusedLoginShowsTheServersReplyAndTheButtonReturns) {
    // ImGui would read %n as a format directive and hide a label's text from ## on, so the reply
    // appears whole only if it is drawn as plain text.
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
