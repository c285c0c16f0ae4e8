// CONNECT with a password the credential store could not give at start-up: when the store is
// asked once more, what the server gets, what the stream state and the status line say, and
// DISCONNECT or the end of the application object while the store is still being asked.

#include "app/stream_window/stream_actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "app/stream_window/stream_settings_actions.h"
#include "app/support/app_fixture.h"
#include "app/support/scripted_login.h"
#include "stream/source_protocol.h"
#include "stream/stream_settings_file.h"

namespace qv::testing {
namespace {

using namespace std::chrono_literals;
using Kind = platform::CredentialError::Kind;

const platform::CredentialError kLocked{Kind::Unavailable, "キーリングがロックされています"};
const platform::CredentialError kNoBus{Kind::Unavailable, "セッションバスがありません"};
const std::string kRefused = "Icecast接続が拒否されました: HTTP/1.0 401 Authentication Required";
const std::string kAccepted = "HTTP/1.0 200 OK\r\n\r\n";
const std::string kRefusal = "HTTP/1.0 401 Authentication Required\r\n\r\n";

std::string note_for(const std::string& reason) {
    return "（パスワードが空です: 資格情報ストアから読めませんでした（" + reason + "））";
}
std::string notice_for(const std::string& reason) {
    return "配信パスワードを資格情報ストアから読めません（" + reason + "）。STREAM SETTINGSで入力してください";
}

// The in-memory store with its reads counted. From read `hold_from` on (0: none), a read waits
// until the test releases it, as a keyring that takes its time to answer.
class CountedStore : public platform::MemoryCredentialStore {
public:
    std::atomic<int> reads{0};
    int hold_from = 0;
    std::promise<void> release;

    std::expected<std::optional<std::string>, platform::CredentialError> load() override {
        if (++reads >= hold_from && hold_from > 0) released_.wait();
        return MemoryCredentialStore::load();
    }

private:
    std::shared_future<void> released_ = release.get_future().share();
};

class StoredPasswordAtConnect : public AppFixture {
protected:
    // The application object started on a settings file that names a user and leaves the
    // password to the store, with the store's start-up read answered (unless it is held).
    void start(std::uint16_t port, std::optional<platform::CredentialError> fails, std::optional<std::string> stored,
               int hold_from = 0) {
        StreamSettings s = local_settings(port);
        ASSERT_TRUE(write_stream_settings_file((dir_ / "stream-settings.json").string(), s));
        auto store = std::make_unique<CountedStore>();
        store->fail_with = std::move(fails);
        store->password = std::move(stored);
        store->hold_from = hold_from;
        store_ = store.get();
        credentials_ = std::move(store);
        create_app();
        if (hold_from != 1) {
            ASSERT_TRUE(store_answered());
        }
    }
    static StreamSettings local_settings(std::uint16_t port) {
        StreamSettings s;
        s.server = "127.0.0.1";
        s.port = port;
        return s;
    }
    // Every call the frame asked of the store has been answered; only then may the test change
    // the store, which the store's thread reads.
    bool store_answered() {
        return frames_until([&] { return app_->credential_worker->pending() == 0; });
    }
    void connect() { connect_button_clicked(app_->stream(), app_->status(), app_->engine()); }
    // Frames until the login was answered: streaming, or ended with its reason.
    bool login_answered() {
        return frames_until([&] { return app_->connected || !app_->stream_connection; });
    }
    std::vector<bool> taps() {
        std::vector<bool> out;
        for (const auto& c : commands_of<command::SetStreamTap>(engine_.take_commands())) out.push_back(c.tap.has_value());
        return out;
    }
    static std::string authorization(const std::string& user_and_password) {
        return "Authorization: Basic " + base64_encode(user_and_password) + "\r\n";
    }

    CountedStore* store_ = nullptr;  // owned by the application object and the store's thread
};

// The store is asked again only while the active password is empty because the start-up read
// failed; a password then found is logged in with and kept, and the start-up notice goes; a store
// still unreadable gives the refusal its note with the reason of now.
TEST_F(StoredPasswordAtConnect, AskedAgainOnlyWhenTheStartUpReadFailed) {
    enum class Before { Nothing, Unlock, OtherReason, SaveEmptyThenUnlock };
    struct Case {
        std::string what;
        std::optional<platform::CredentialError> at_start;
        std::optional<std::string> stored;
        Before before_connect;
        int reads;  // the start-up read included
        bool accepted;
        std::string sent;  // user name and password, as the server got them
        std::string state;
        std::optional<std::string> status_line;  // nothing: as the start-up read left it
        std::optional<std::string> unreadable;
        std::string password;  // the active one afterwards
    };
    const Case cases[] = {
        {"unlocked since the start", kLocked, "from-store", Before::Unlock, 2, true, "source:from-store",
         "接続済み / MP3配信中", "", std::nullopt, "from-store"},
        {"still locked", kLocked, "from-store", Before::Nothing, 2, false, "source:",
         kRefused + note_for(kLocked.text), notice_for(kLocked.text), kLocked.text, ""},
        {"unreadable for another reason now", kLocked, "from-store", Before::OtherReason, 2, false, "source:",
         kRefused + note_for(kNoBus.text), notice_for(kNoBus.text), kNoBus.text, ""},
        {"unlocked, nothing stored", kLocked, std::nullopt, Before::Unlock, 2, false, "source:", kRefused, "",
         std::nullopt, ""},
        {"an empty password saved since", kLocked, "from-store", Before::SaveEmptyThenUnlock, 1, false, "source:",
         kRefused, "資格情報ストアを使えないため、保存済みのパスワードを削除できませんでした（キーリングがロックされています）",
         std::nullopt, ""},
        {"read at start", std::nullopt, "from-start", Before::Nothing, 1, true, "source:from-start",
         "接続済み / MP3配信中", std::nullopt, std::nullopt, "from-start"},
        {"nothing stored at start", std::nullopt, std::nullopt, Before::Nothing, 1, false, "source:", kRefused,
         std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLogin server(c.accepted ? kAccepted : kRefusal);
        start(server.port(), c.at_start, c.stored);
        const std::string line_at_start = app_->status_message;
        switch (c.before_connect) {
            case Before::Nothing: break;
            case Before::Unlock: store_->fail_with.reset(); break;
            case Before::OtherReason: store_->fail_with = kNoBus; break;
            case Before::SaveEmptyThenUnlock: {
                open_stream_settings_window(app_->stream());
                auto fields = stream_settings_window_fields(app_->stream(), app_->status(), app_->platform);
                ASSERT_TRUE(save_clicked(fields));
                ASSERT_TRUE(store_answered());
                store_->fail_with.reset();
                break;
            }
        }
        connect();
        EXPECT_EQ(app_->stream_status, "接続中…");
        ASSERT_TRUE(login_answered());
        EXPECT_EQ(app_->stream_status, c.state);
        if (app_->connected) connect();  // DISCONNECT, so that the server's script ends
        server.wait();
        EXPECT_EQ(store_->reads.load(), c.reads);
        EXPECT_NE(server.login().find(authorization(c.sent)), std::string::npos) << server.login();
        EXPECT_EQ(app_->status_message, c.status_line.value_or(line_at_start));
        EXPECT_EQ(app_->stream_password_unreadable, c.unreadable);
        EXPECT_EQ(app_->stream_settings.password, c.password);
        EXPECT_EQ(app_->stream_settings_edit.password, c.password);
    }
}

// A password found at CONNECT serves the CONNECTs after it without asking the store again.
TEST_F(StoredPasswordAtConnect, PasswordFoundAtConnectIsKeptForTheNextConnect) {
    {
        ScriptedLogin server(kAccepted);
        start(server.port(), kLocked, "from-store");
        store_->fail_with.reset();
        connect();
        ASSERT_TRUE(login_answered());
        EXPECT_TRUE(app_->connected);
        connect();
    }
    ScriptedLogin again(kAccepted);
    app_->stream_settings.port = again.port();
    connect();
    ASSERT_TRUE(login_answered());
    EXPECT_TRUE(app_->connected);
    connect();
    again.wait();
    EXPECT_NE(again.login().find(authorization("source:from-store")), std::string::npos) << again.login();
    EXPECT_EQ(store_->reads.load(), 2);
}

// A CONNECT right after the start, before the store has answered at all, waits for it too.
TEST_F(StoredPasswordAtConnect, ConnectBeforeTheStartUpReadAnsweredWaitsForTheStore) {
    ScriptedLogin server(kAccepted);
    start(server.port(), std::nullopt, "from-store", 1);
    connect();
    EXPECT_EQ(app_->stream_status, "接続中…");
    store_->release.set_value();
    ASSERT_TRUE(login_answered());
    EXPECT_TRUE(app_->connected);
    connect();
    server.wait();
    EXPECT_NE(server.login().find(authorization("source:from-store")), std::string::npos) << server.login();
    EXPECT_EQ(app_->stream_settings.password, "from-store");
}

// DISCONNECT does not wait for the store; the answer that comes later is still kept, and the
// stream that was asked for never connects.
TEST_F(StoredPasswordAtConnect, DisconnectWhileTheStoreIsAskedEndsAtOnce) {
    LoopbackListener server;
    start(server.port(), kLocked, "from-store", 2);
    engine_.take_commands();
    connect();
    EXPECT_EQ(app_->stream_status, "接続中…");
    connect();
    EXPECT_EQ(app_->stream_status, "未接続");
    EXPECT_FALSE(app_->stream_connection.has_value());
    EXPECT_EQ(taps(), (std::vector<bool>{true, false}));

    store_->fail_with.reset();
    store_->release.set_value();
    ASSERT_TRUE(frames_until([&] { return app_->stream_settings.password == "from-store"; }));
    EXPECT_FALSE(app_->stream_password_unreadable.has_value());
    EXPECT_EQ(app_->status_message, "");
    EXPECT_EQ(server.accept_one(300), -1) << "the ended stream connected";
}

// The application object may go while the store is being asked: the store's thread answers a
// read that nobody takes any more, touches nothing of the object, and ends.
TEST_F(StoredPasswordAtConnect, ApplicationEndedWhileTheStoreIsAsked) {
    LoopbackListener server;
    start(server.port(), kLocked, "from-store", 2);
    connect();
    std::weak_ptr<platform::CredentialStore> store = app_->platform.credentials;
    CountedStore* counted = store_;
    app_.reset();
    counted->fail_with.reset();
    counted->release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!store.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(store.expired()) << "the store's thread did not end";
    EXPECT_EQ(server.accept_one(300), -1) << "the ended stream connected";
}

}  // namespace
}  // namespace qv::testing
