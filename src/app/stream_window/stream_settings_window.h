#pragma once
// The floating "STREAM SERVER SETTINGS" window.

#include "app/stream_window/stream_settings_actions.h"

namespace qv {

// The window's contents; raises `close_request` after CANCEL or a successful SAVE.
void stream_settings_window_body(StreamSettingsWindowFields& fields, bool& close_request);

// The frame's step: shows the window while it is open and closes it at the end of the frame
// in which its body or its title bar's close button asked for that.
void show_stream_settings_window(StreamState& stream, StatusLine& status, const AppPlatform& platform);

}  // namespace qv
