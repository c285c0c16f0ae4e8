#pragma once
// What the program entry does before and around the window: the command line, the windowless
// audio smoke test and the window options.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/gui_shell.h"
#include "audio/engine_messages.h"
#include "common/channel.h"
#include "common/version.h"

namespace qv {

inline constexpr const char* kWindowTitle = "Quorvane V" QV_VERSION_TEXT;  // the product name, "V" and the version

// The argument after the first "--audio-smoke", if there is one.
std::optional<std::string> audio_smoke_path(const std::vector<std::string>& args);

// Plays `path` once with the monitor muted and waits for its end. Error: the text for
// standard error.
std::expected<void, std::string> run_audio_smoke(const std::string& path, Sender<EngineCommand> commands,
                                                 Receiver<EngineEvent> events);

// The embedded icon as RGBA pixels and the window sizes (760 x 620 when `small`).
WindowOptions window_options(bool small, std::pair<float, float> saved_size);

}  // namespace qv
