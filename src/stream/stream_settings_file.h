#pragma once
// stream-settings.json and the password kept in the credential store.

#include "platform/credential_store.h"
#include "stream/stream_settings.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// stream-settings.json next to the executable, or the bare name when its folder is unknown.
std::string stream_settings_path();

// The strict parse: all thirteen keys exactly once, right types and ranges, nothing after
// the object. The password is the file's, without the store's rule applied.
std::expected<StreamSettings, std::string> parse_stream_settings(std::string_view text);

// Never fails: any fault gives the complete default set. A non-empty `password` in the file
// wins; otherwise the stored one; otherwise empty.
StreamSettings load_stream_settings(const std::string& path, platform::CredentialStore& store);

// The file's text with `password` written empty.
std::expected<std::string, std::string> stream_settings_to_json(const StreamSettings& settings);

struct StreamSettingsSaved {
    // Set when the password could not go into the credential store: the file was written
    // with an empty password and the password lives only in this run's settings.
    std::optional<std::string> password_notice;
};

// SAVE: write stream-settings.json.tmp, then put the password into the store (an empty one
// removes the stored one), then rename over the file. A store that cannot be used does not
// stop the save (see `password_notice`); any other store failure removes the temporary
// file. The error is the bare text; the window adds its prefix.
std::expected<StreamSettingsSaved, std::string> save_stream_settings(const std::string& path,
                                                                      const StreamSettings& settings,
                                                                      platform::CredentialStore& store);

}  // namespace qv
