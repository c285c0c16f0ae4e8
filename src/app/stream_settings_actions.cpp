#include "app/stream_settings_actions.h"

#include "app/app_state.h"

namespace qv {

std::string bitrate_text(std::uint16_t kbps) { return std::to_string(kbps) + " kbps"; }

std::string sample_rate_text(std::uint32_t hz) { return hz == 48000 ? "48 kHz" : "44.1 kHz"; }

StreamSettingsWindowFields stream_settings_window_fields(AppState& app) {
    AppState* a = &app;
    return {app.stream_settings_edit, app.stream_settings, app.settings_message, app.status_message,
            app.stream_connection.has_value(),
            [a](const StreamSettings& s) -> std::expected<StreamSettingsSaved, std::string> {
                if (a->platform.credentials) return save_stream_settings(a->stream_settings_file(), s, *a->platform.credentials);
                auto none = platform::make_unavailable_credential_store("資格情報ストアがありません");
                return save_stream_settings(a->stream_settings_file(), s, *none);
            }};
}

void open_stream_settings_window(AppState& app) {
    app.stream_settings_edit = app.stream_settings.clone();
    app.settings_message.clear();
    app.stream_window_open = true;
}

void how_to_connect_clicked(StreamSettingsWindowFields& f) { f.message = kHowToConnectMessage; }

bool save_clicked(StreamSettingsWindowFields& f) {
    // The button is disabled while streaming; a stream keeps the settings it started with.
    if (f.connection_exists) return false;
    auto saved = f.save(f.edit);
    if (!saved) {
        f.message = std::string(kSaveErrorPrefix) + saved.error();
        return false;
    }
    f.active = f.edit.clone();
    f.message = kSavedMessage;
    // The window closes now; the bottom line keeps telling that the password lives only in
    // this run.
    if (saved->password_notice) f.status_message = *saved->password_notice;
    return true;
}

}  // namespace qv
