/*
 * Carries stream settings from the window's edit copy to the file, the credential worker and the
 * active settings, and brings the worker's answers back. SAVE runs the callback built with the
 * window's fields, which writes the file first and then queues the password call without waiting
 * for its outcome. That outcome arrives through take_credential_replies, which fills empty
 * passwords or sets a status notice. The loading flag, the unreadable reason and CONNECT's pending
 * read are shared state: SAVE resets all three, so an answer to an earlier read cannot bring back
 * an old password.
 */
#include "app/stream_window/stream_settings_actions.h"

#include <utility>

namespace qv {

std::string bitrate_text(std::uint16_t kbps) { return std::to_string(kbps) + " kbps"; }

std::string sample_rate_text(std::uint32_t hz) { return hz == 48000 ? "48 kHz" : "44.1 kHz"; }

// The result holds references into stream and status, and its callback keeps pointers to them, so
// both must outlive it. connection_exists is a snapshot taken here; build the fields anew to see a
// later connection.
StreamSettingsWindowFields stream_settings_window_fields(StreamState& stream, StatusLine& status,
                                                          const AppPlatform& platform) {
    StreamState* a = &stream;
    StatusLine* line = &status;
    return {stream.stream_settings_edit, stream.stream_settings, stream.settings_message, status.status_message,
            stream.stream_connection.has_value(),
            [a, line, file = platform.stream_settings_file()](const StreamSettings& s) -> std::expected<void, std::string> {
                // A failed write returns before the password state or the store is touched, so the
                // three stay as they were.
                if (auto w = write_stream_settings_file(file, s); !w) return w;
                // The saved settings replace whatever the start-up read would still bring.
                a->stream_password_loading = false;
                a->stream_password_unreadable.reset();
                a->stored_password_read.reset();
                if (!a->credential_worker) {
                    line->status_message = password_store_notice(s.password.empty(),
                                                              {platform::CredentialError::Kind::Unavailable,
                                                               "資格情報ストアがありません"});
                } else if (s.password.empty()) {
                    // An empty password deletes the stored one instead of storing an empty text.
                    a->credential_worker->remove();
                } else {
                    a->credential_worker->store(s.password);
                }
                return {};
            }};
}

namespace {

// Applies CONNECT's read. An active password that is already set wins, and the answer is then
// dropped.
void take_stored_password_read(StreamState& stream, StatusLine& status, StoredPasswordRead::Result result) {
    stream.stored_password_read.reset();
    if (!stream.stream_settings.password.empty()) return;
    const std::optional<std::string> reason = std::exchange(stream.stream_password_unreadable, std::nullopt);
    // The bottom line is shared with other messages, so it is replaced or cleared only while it
    // still shows exactly the notice built from the old reason.
    const bool notice_shown = reason && status.status_message == unreadable_password_notice(*reason);
    if (!result) {
        stream.stream_password_unreadable = result.error().text;
        if (notice_shown) status.status_message = unreadable_password_notice(result.error().text);
        return;
    }
    if (notice_shown) status.status_message.clear();
    // The read succeeded but the store holds no password: the old reason is gone and the passwords
    // stay empty.
    if (!*result) return;
    stream.stream_settings.password = **result;
    // The edit copy is filled only when empty, which keeps what the operator has typed in an open
    // window.
    if (stream.stream_settings_edit.password.empty()) stream.stream_settings_edit.password = **result;
}

}  // namespace

void take_credential_replies(StreamState& stream, StatusLine& status) {
    if (!stream.credential_worker) return;
    // CONNECT's read is answered after every call asked before it, so once its answer is seen
    // here, theirs are all waiting below and are taken first.
    std::optional<StoredPasswordRead::Result> read;
    // Polled before the loop on purpose: an answer arriving while the loop runs is left for the
    // next call, when the replies ahead of it have been drained.
    if (stream.stored_password_read) read = stream.stored_password_read->result();
    while (auto reply = stream.credential_worker->take_reply()) {
        using Call = platform::CredentialWorker::Call;
        if (reply->call == Call::Load) {
            // SAVE clears the loading flag, so a start-up answer that comes after it is skipped
            // here.
            if (!stream.stream_password_loading) continue;
            stream.stream_password_loading = false;
            if (!reply->result) {
                if (stream.stream_settings.password.empty()) stream.stream_password_unreadable = reply->result.error().text;
                if (stream.report_unreadable_password)
                    status.status_message = unreadable_password_notice(reply->result.error().text);
            } else if (*reply->result) {
                if (stream.stream_settings.password.empty()) stream.stream_settings.password = **reply->result;
                if (stream.stream_settings_edit.password.empty()) stream.stream_settings_edit.password = **reply->result;
            }
        } else if (!reply->result) {
            // The settings file is saved; the password serves this run only.
            status.status_message = password_store_notice(reply->call == Call::Remove, reply->result.error());
        }
    }
    if (read) take_stored_password_read(stream, status, std::move(*read));
}

void open_stream_settings_window(StreamState& stream) {
    // Editing works on a clone, so CANCEL leaves the active settings untouched.
    stream.stream_settings_edit = stream.stream_settings.clone();
    stream.settings_message.clear();
    stream.stream_window_open = true;
}

void how_to_connect_clicked(StreamSettingsWindowFields& f) { f.message = kHowToConnectMessage; }

bool save_clicked(StreamSettingsWindowFields& f) {
    // The button is disabled while streaming; a stream keeps the settings it started with.
    if (f.connection_exists) return false;
    // On failure the active settings stay unchanged and false keeps the window open with the error
    // text.
    auto saved = f.save(f.edit);
    if (!saved) {
        f.message = std::string(kSaveErrorPrefix) + saved.error();
        return false;
    }
    f.active = f.edit.clone();
    f.message = kSavedMessage;
    // The window closes now; should the store not take the password, the bottom line says so
    // when its answer comes.
    return true;
}

}  // namespace qv
