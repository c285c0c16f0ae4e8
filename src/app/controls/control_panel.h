#pragma once
// The bodies of the controls ("操作 / NOW / NEXT"), STREAM MASTER and MC / MONITOR panels,
// drawn into the current window.

#include <string_view>

namespace qv {

class AppState;

// `controls`, `master` and `mc` draw their panel; any other key draws nothing.
void draw_control_panel_contents(std::string_view key, AppState& app);

void draw_controls_panel(AppState& app);

}  // namespace qv
