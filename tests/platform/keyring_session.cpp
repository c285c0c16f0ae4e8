// Runs only inside private_keyring.sh, which sets QV_PRIVATE_KEYRING and gives the program a
// private session bus and HOME; started any other way it does nothing, so it can never reach
// a real user's keyring.

#include "platform/app_files.h"
#include "platform/credential_store.h"
#include "platform/keyring_unlock.h"
#include "stream/stream_settings_file.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qv {
namespace {

std::string mode() {
    const char* m = std::getenv("QV_PRIVATE_KEYRING");
    return m ? m : "";
}

// Set to "seed" in the first of the two runs of the started-locked modes.
std::string phase() {
    const char* p = std::getenv("QV_KEYRING_PHASE");
    return p ? p : "";
}

// Another program's item that shares our attribute and value under a schema of its own.
void store_foreign_item() {
    SecretSchema other{};
    other.name = "org.example.OtherProgram";
    other.flags = SECRET_SCHEMA_NONE;
    other.attributes[0].name = "entry";
    other.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    GError* error = nullptr;
    secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "another program", "not-ours", nullptr, &error,
                               "entry", "stream-password", nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
}

std::string fresh_dir() {
    const char* base = std::getenv("QV_TEST_TMP");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path().string();
    std::filesystem::create_directories(root);
    std::string templ = (root / "keyring-XXXXXX").string();
    EXPECT_NE(::mkdtemp(templ.data()), nullptr);
    return templ;
}

// Reading and clearing both say the keyring is locked; clearing must, since it skips a locked
// item and the password would come back with the next unlock.
void expect_reported_locked(platform::CredentialStore& store) {
    auto loaded = store.load();
    ASSERT_FALSE(loaded) << "read " << loaded->value_or("(nothing)");
    EXPECT_EQ(loaded.error().kind, platform::CredentialError::Kind::Unavailable);
    EXPECT_EQ(loaded.error().text, platform::kKeyringLocked);
    auto removed = store.remove();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, platform::CredentialError::Kind::Unavailable);
    EXPECT_EQ(removed.error().text, platform::kKeyringLocked);
}

TEST(Keyring, PasswordRoundTripsThroughTheSecretService) {
    if (mode() != "unlocked") GTEST_SKIP() << "needs the unlocked private keyring";
    auto store = platform::open_system_credential_store();
    ASSERT_TRUE(store->store("first")) << store->store("first").error().text;
    ASSERT_TRUE(store->store("ひみつ pass"));
    auto loaded = store->load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, "ひみつ pass");
    ASSERT_TRUE(store->remove());
    EXPECT_EQ(store->load().value(), std::nullopt);
    EXPECT_TRUE(store->remove());  // removing nothing is fine

    // SAVE keeps the password out of the file and reading brings it back from the store.
    std::string path = fresh_dir() + "/stream-settings.json";
    StreamSettings s;
    s.server = "radio.example";
    s.password = "hackme";
    auto saved = save_stream_settings(path, s, *store);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_FALSE(saved->password_notice.has_value());
    auto text = platform::read_file(path, 1 << 20);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"password\": \"\""), std::string::npos);
    EXPECT_EQ(text->find("hackme"), std::string::npos);
    auto fresh = platform::open_system_credential_store();
    EXPECT_EQ(load_stream_settings(path, *fresh), s);
}

// A locked keyring used to read as "nothing stored" after trying, in vain, to prompt for its
// password; it is reported as locked instead, and SAVE says the password was not stored. Locks
// the private keyring, so it runs last of the unlocked ones.
TEST(Keyring, LockedKeyringIsReportedAsLocked) {
    if (mode() != "unlocked") GTEST_SKIP() << "needs the unlocked private keyring";
    auto store = platform::open_system_credential_store();
    ASSERT_TRUE(store->store("before-the-lock"));
    ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                          "org.freedesktop.Secret.Service.Lock "
                          "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
              0);
    expect_reported_locked(*store);

    std::string path = fresh_dir() + "/stream-settings.json";
    StreamSettings s;
    s.password = "after-the-lock";
    auto saved = save_stream_settings(path, s, *store);
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(saved->password_notice.has_value());
    EXPECT_NE(saved->password_notice->find("パスワードは保存されていません"), std::string::npos) << *saved->password_notice;
}

// The first run of the started-locked modes saves, beside an unlocked keyring, what the second
// finds once a new daemon has loaded the keyring locked: another program's item with our
// attribute always, and our password except in "started-locked-foreign". Beside the foreign
// item, an unlocked store holding nothing of ours still reads as "nothing stored".
TEST(Keyring, SeedsTheKeyringThatStartsLocked) {
    if (!mode().starts_with("started-locked") || phase() != "seed") GTEST_SKIP() << "seeds the started-locked runs";
    auto store = platform::open_system_credential_store();
    store_foreign_item();
    EXPECT_EQ(store->load().value(), std::nullopt);
    if (mode() == "started-locked-foreign") return;
    ASSERT_TRUE(store->store("saved-before-the-restart"));
    EXPECT_EQ(store->load().value(), "saved-before-the-restart");
}

// A login keyring that the daemon loads from disk and nobody unlocks (a machine that logs in
// by itself) shows its items only with hashed attributes, so a search that names our schema finds
// nothing there. The password used to read as "nothing stored", and clearing it as done.
TEST(Keyring, KeyringThatStartsLockedIsReportedAsLocked) {
    if (mode() != "started-locked" || phase() == "seed") GTEST_SKIP() << "needs the keyring that starts locked";
    auto store = platform::open_system_credential_store();
    expect_reported_locked(*store);
    auto stored = store->store("typed-while-locked");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, platform::CredentialError::Kind::Unavailable) << stored.error().text;

    // None of that unlocked the keyring or took the item away.
    auto again = store->load();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, platform::kKeyringLocked);
}

// Only our own items count: another program's locked item with the same attribute is not a
// locked password of ours.
TEST(Keyring, ForeignItemInAKeyringThatStartsLockedIsNotOurs) {
    if (mode() != "started-locked-foreign" || phase() == "seed") GTEST_SKIP() << "needs the keyring that starts locked";
    auto store = platform::open_system_credential_store();
    auto loaded = store->load();
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(*loaded, std::nullopt);
    auto removed = store->remove();
    EXPECT_TRUE(removed) << removed.error().text;
}

// A keyring unlocked after it was found locked is read by the same store: nothing of the locked
// answer is kept.
TEST(Keyring, KeyringUnlockedAfterTheStartIsReadAgain) {
    if (mode() != "started-locked-then-unlocked" || phase() == "seed") GTEST_SKIP() << "needs the keyring that starts locked";
    auto store = platform::open_system_credential_store();
    auto locked = store->load();
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().text, platform::kKeyringLocked);
    auto unlocked = testing::unlock_private_keyring();
    ASSERT_TRUE(unlocked) << unlocked.error();
    auto loaded = store->load();
    ASSERT_TRUE(loaded) << loaded.error().text;
    EXPECT_EQ(*loaded, "saved-before-the-restart");
}

TEST(Keyring, MissingKeyringIsReportedAsUnavailable) {
    if (mode() != "no-keyring") GTEST_SKIP() << "needs the private bus without a keyring";
    auto store = platform::open_system_credential_store();
    auto r = store->store("pw");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, platform::CredentialError::Kind::Unavailable) << r.error().text;

    std::string path = fresh_dir() + "/stream-settings.json";
    StreamSettings s;
    s.password = "only-this-run";
    auto saved = save_stream_settings(path, s, *store);
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(saved->password_notice.has_value());
    auto text = platform::read_file(path, 1 << 20);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("only-this-run"), std::string::npos);
}

}  // namespace
}  // namespace qv
