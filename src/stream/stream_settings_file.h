#pragma once
// stream-settings.json and the password kept in the credential store.

#include "platform/credential_store.h"
#include "stream/stream_settings.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The file's name, in the folder of the program's files.
inline constexpr std::string_view kStreamSettingsFile = "stream-settings.json";
// stream-settings.json next to the executable, or the bare name when its folder is unknown.
std::string stream_settings_path();

// The strict parse: all thirteen keys exactly once, right types and ranges, nothing after
// the object. The password is the file's, without the store's rule applied.
std::expected<StreamSettings, std::string> parse_stream_settings(std::string_view text);

// The file as read: the settings (the complete default set on any fault), with the file's own
// password, and whether they came from the file.
struct StreamSettingsFileRead {
    StreamSettings settings;
    bool from_file = false;
};
StreamSettingsFileRead read_stream_settings_file(const std::string& path);

// Never fails: any fault gives the complete default set. A non-empty `password` in the file
// wins; otherwise the stored one; otherwise empty. Asks the store on the calling thread; the
// application asks it on a thread of its own (`platform::CredentialWorker`).
StreamSettings load_stream_settings(const std::string& path, platform::CredentialStore& store);

// Whether an unreadable credential store leaves these settings without the password they were
// saved with: they came from the file, name a user and hold no password of their own.
bool needs_stored_password(const StreamSettingsFileRead& read);

// The bottom line's text at start-up when the stored password could not be read.
std::string unreadable_password_notice(const std::string& reason);
// What a refused login adds when the password was empty because the store could not be read.
std::string empty_password_note(const std::string& reason);

// The file's text with `password` written empty.
std::expected<std::string, std::string> stream_settings_to_json(const StreamSettings& settings);

// Writes stream-settings.json.tmp and renames it over the file; on any failure the file stays
// as it was and no temporary file is left. The error is the bare text; the window adds its
// prefix.
std::expected<void, std::string> write_stream_settings_file(const std::string& path, const StreamSettings& settings);

// The bottom line's text when the password could not go into the store (`removing`: the stored
// one could not be removed for an empty password). The settings file is saved either way and
// the password serves this run.
std::string password_store_notice(bool removing, const platform::CredentialError& error);

struct StreamSettingsSaved {
    // Set when the password could not go into the credential store (see
    // `password_store_notice`).
    std::optional<std::string> password_notice;
};

// SAVE on the calling thread: the file first, then the password into the store (an empty one
// removes the stored one), so that a file that could not be written never pairs with a new
// password.
std::expected<StreamSettingsSaved, std::string> save_stream_settings(const std::string& path,
                                                                      const StreamSettings& settings,
                                                                      platform::CredentialStore& store);

}  // namespace qv
