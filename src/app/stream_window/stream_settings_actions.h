#pragma once
// The stream settings window: opening it, its three buttons and the texts of its drop-down
// lists, over the fields they touch.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/state/app_platform.h"
#include "app/state/status_line.h"
#include "app/state/stream_state.h"
#include "stream/stream_settings.h"
#include "stream/stream_settings_file.h"

namespace qv {

inline constexpr std::string_view kHowToConnectMessage = "設定を保存後、STREAM MASTER の CONNECT で接続してください。";
inline constexpr std::string_view kSavedMessage = "保存しました";
inline constexpr std::string_view kSaveErrorPrefix = "保存エラー: ";

struct ServerTypeOption {
    std::string_view shown;
    std::string_view stored;
};
inline constexpr std::array<ServerTypeOption, 2> kServerTypeOptions{{
    {"Icecast 2", "Icecast 2"},
    {"SHOUTcast 1（従来方式）", "SHOUTcast 1"},
}};
inline constexpr std::array<std::uint16_t, 5> kBitrateOptions{128, 160, 192, 256, 320};
inline constexpr std::array<std::uint32_t, 2> kSampleRateOptions{44100, 48000};

// "192 kbps", for any stored number.
std::string bitrate_text(std::uint16_t kbps);
// "48 kHz" for 48000, "44.1 kHz" for every other rate.
std::string sample_rate_text(std::uint32_t hz);

// Writes stream-settings.json and hands the password to the credential store's worker.
using SaveStreamSettings = std::function<std::expected<void, std::string>(const StreamSettings&)>;

// What the window reads and writes.
struct StreamSettingsWindowFields {
    StreamSettings& edit;
    StreamSettings& active;
    std::string& message;         // the window's message line; empty = no line
    std::string& status_message;  // the bottom status line
    bool connection_exists;
    SaveStreamSettings save;      // writes stream-settings.json and the password
};

StreamSettingsWindowFields stream_settings_window_fields(StreamState& stream, StatusLine& status,
                                                          const AppPlatform& platform);

// The top bar's button: the window opens on a fresh copy of the active settings.
void open_stream_settings_window(StreamState& stream);

// Takes the credential store's answers (never waits): the password read at start-up, or why it
// could not be read; a password SAVE could not store or remove; CONNECT's read once it has come
// (a password found is kept for this run, the start-up notice goes or gives the new reason).
// Part of the per-frame update.
void take_credential_replies(StreamState& stream, StatusLine& status);

void how_to_connect_clicked(StreamSettingsWindowFields& fields);
// SAVE (only while no stream connection exists). Returns whether the window is to close.
bool save_clicked(StreamSettingsWindowFields& fields);

}  // namespace qv
