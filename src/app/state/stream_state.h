#pragma once
// The stream: its connection and state text, the active and edited settings, the settings
// window, and the stored password's progress.

#include <memory>
#include <optional>
#include <string>

#include "platform/credential_store.h"
#include "stream/stream_connection.h"
#include "stream/stream_control.h"
#include "stream/stream_settings.h"

namespace qv {

struct StreamState {
    bool connected = false;
    std::string stream_status{kStreamUnconnected};
    StreamSettings stream_settings;
    StreamSettings stream_settings_edit;
    std::string settings_message;
    bool stream_window_open = false;
    // The credential store's calls (the start-up read, SAVE's store or removal) run here.
    std::unique_ptr<platform::CredentialWorker> credential_worker;
    // The start-up read of the stored password has not answered yet; a SAVE meanwhile makes
    // its answer void.
    bool stream_password_loading = false;
    // Whether the bottom line is to say so when the stored password cannot be read.
    bool report_unreadable_password = false;
    // The store's reason, while the active password is empty because it could not be read.
    std::optional<std::string> stream_password_unreadable;
    // CONNECT's read of the stored password, asked while the active one is empty because the
    // store could not give it at start-up; dropped once its answer is taken, or by a SAVE.
    std::shared_ptr<StoredPasswordRead> stored_password_read;
    // The application object ends it first when it goes (`~AppState`), before the engine link.
    std::optional<StreamConnection> stream_connection;
};

}  // namespace qv
