// CONNECT against a real Icecast 2 on 127.0.0.1 whose source password is kept only in a real
// gnome-keyring that was locked when the application object started. In
// "started-locked-then-unlocked" the keyring is unlocked before CONNECT, and the password reaches
// the server; in "started-locked" it stays locked and the refusal says why the password was
// empty. Runs only inside private_keyring.sh (see keyring_connect.cmake), whose first run seeds
// the keyring.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/stream_window/stream_actions.h"
#include "app/support/app_fixture.h"
#include "platform/credential_store.h"
#include "platform/keyring_unlock.h"
#include "stream/stream_settings_file.h"
#include "stream/support/icecast_server.h"

namespace qv::testing {
namespace {

constexpr const char* kStoredPassword = "saved-before-the-restart";
const std::string kLockedNotice =
    "配信パスワードを資格情報ストアから読めません（キーリングがロックされています）。STREAM SETTINGSで入力してください";

std::string mode() {
    const char* m = std::getenv("QV_PRIVATE_KEYRING");
    return m ? m : "";
}

bool seeding() {
    const char* p = std::getenv("QV_KEYRING_PHASE");
    return p != nullptr && std::string(p) == "seed";
}

// The first run, beside the unlocked keyring: SAVE stored the password there in an earlier session.
TEST(KeyringSeed, PasswordSavedInAnEarlierSession) {
    if (!mode().starts_with("started-locked") || !seeding()) GTEST_SKIP() << "seeds the started-locked runs";
    auto store = platform::open_system_credential_store();
    auto stored = store->store(kStoredPassword);
    ASSERT_TRUE(stored) << stored.error().text;
}

class KeyringAtConnect : public AppFixture {
protected:
    void SetUp() override {
        if (!mode().starts_with("started-locked") || seeding()) GTEST_SKIP() << "needs the keyring that starts locked";
        if (!IcecastServer::installed()) GTEST_SKIP() << "icecast2 is not installed";
        AppFixture::SetUp();
    }
    void TearDown() override {
        if (gui_) AppFixture::TearDown();
    }

    // The application object on settings saved for `port` with the password left to the store,
    // once the store has said, at start-up, that it is locked.
    void start_locked(std::uint16_t port) {
        StreamSettings s;
        s.server = "127.0.0.1";
        s.port = port;
        ASSERT_TRUE(write_stream_settings_file((dir_ / "stream-settings.json").string(), s));
        credentials_ = platform::open_system_credential_store();
        create_app();
        ASSERT_TRUE(frames_until([&] { return app_->credential_worker->pending() == 0; }));
        ASSERT_EQ(app_->stream_password_unreadable, platform::kKeyringLocked);
        ASSERT_EQ(app_->status_message, kLockedNotice);
    }
    void connect() { connect_button_clicked(app_->stream(), app_->status(), app_->engine()); }
    bool login_answered() {
        return frames_until([&] { return app_->connected || !app_->stream_connection; });
    }
};

TEST_F(KeyringAtConnect, PasswordUnlockedBeforeConnectReachesTheServer) {
    if (mode() != "started-locked-then-unlocked") GTEST_SKIP() << "needs the keyring unlocked after the start";
    IcecastServer server(kStoredPassword);
    ASSERT_TRUE(server.running());
    start_locked(server.port());
    auto unlocked = unlock_private_keyring();
    ASSERT_TRUE(unlocked) << unlocked.error();

    connect();
    ASSERT_TRUE(login_answered());
    EXPECT_EQ(app_->stream_status, "接続済み / MP3配信中");
    EXPECT_TRUE(frames_until([&] { return server.source_field("stream", "listenurl").has_value(); }))
        << "the server has no source on /stream";
    EXPECT_EQ(app_->stream_settings.password, kStoredPassword);
    EXPECT_FALSE(app_->stream_password_unreadable.has_value());
    EXPECT_EQ(app_->status_message.find("キーリングがロックされています"), std::string::npos) << app_->status_message;
    connect();
    EXPECT_EQ(app_->stream_status, "未接続");
}

TEST_F(KeyringAtConnect, KeyringStillLockedAtConnectSaysWhyThePasswordWasEmpty) {
    if (mode() != "started-locked") GTEST_SKIP() << "needs the keyring that stays locked";
    IcecastServer server(kStoredPassword);
    ASSERT_TRUE(server.running());
    start_locked(server.port());

    connect();
    ASSERT_TRUE(login_answered());
    EXPECT_EQ(app_->stream_status,
              "Icecast接続が拒否されました: HTTP/1.0 401 Authentication Required（パスワードが空です: "
              "資格情報ストアから読めませんでした（キーリングがロックされています））");
    EXPECT_EQ(app_->stream_password_unreadable, platform::kKeyringLocked);
    EXPECT_EQ(app_->status_message, kLockedNotice);
}

}  // namespace
}  // namespace qv::testing
