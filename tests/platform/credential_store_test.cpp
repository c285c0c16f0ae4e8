/*
 * Checks a password store held in memory, the system store's answer when no session bus can be
 * reached, and the step that keeps bus libraries from launching one. The bus tests change
 * environment variables of the whole process, so each takes its guards first, then changes the
 * environment, and only then makes the calls that look for a bus.
 */
#include "platform/credential_store.h"
#include "platform/session_bus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qv::platform {
namespace {

TEST(CredentialStore, MemoryStoreKeepsOnePassword) {
    MemoryCredentialStore s;
    EXPECT_EQ(s.load().value(), std::nullopt);
    ASSERT_TRUE(s.store("pw1"));
    ASSERT_TRUE(s.store("pw2"));
    EXPECT_EQ(s.load().value(), "pw2");
    ASSERT_TRUE(s.remove());
    EXPECT_EQ(s.load().value(), std::nullopt);
    // From here on store() returns this error, with its text unchanged.
    s.fail_with = CredentialError{CredentialError::Kind::Failed, "refused"};
    EXPECT_EQ(s.store("x").error().text, "refused");
}

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    // Keeps the pointer to the name, not a copy, so the name has to outlive the guard; string
    // literals do.
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
    }
    // Unset and set-but-empty are kept apart: only a variable that was unset leaves old_ without a
    // value, and it is unset again.
    ~EnvGuard() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(CredentialStore, NoSessionBusMeansUnavailable) {
    // Both variables matter, because a bus can also be found as a socket in the runtime directory.
    EnvGuard bus("DBUS_SESSION_BUS_ADDRESS");
    EnvGuard runtime("XDG_RUNTIME_DIR");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent-qv-runtime", 1);
    auto store = open_system_credential_store();
    auto r = store->store("secret");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CredentialError::Kind::Unavailable);
    EXPECT_EQ(r.error().text, "セッションバスがありません");
    EXPECT_FALSE(store->load());
    EXPECT_FALSE(store->remove());
}

// Without a bus the address is set to one that every bus library refuses, so nothing launches
// one; the credential store still counts that as no bus. A bus that exists is left alone.
TEST(SessionBus, NoBusIsNeverAutolaunched) {
    EnvGuard bus("DBUS_SESSION_BUS_ADDRESS");
    EnvGuard runtime("XDG_RUNTIME_DIR");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent-qv-runtime", 1);
    EXPECT_FALSE(session_bus_present());
    keep_session_bus_from_autolaunching();
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
    EXPECT_FALSE(session_bus_present());
    EXPECT_EQ(open_system_credential_store()->load().error().text, "セッションバスがありません");

    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
    EXPECT_TRUE(session_bus_present());
    keep_session_bus_from_autolaunching();
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");
}

}  // namespace
}  // namespace qv::platform
