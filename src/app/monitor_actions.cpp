/*
 * Supplies the microphone combo's closed text and refills the list of input devices.
 */
#include "app/monitor_actions.h"

#include "app/app_state.h"

namespace qv {

std::string_view mic_device_closed_text(const AppState& app) {
    // The view borrows `app.mic_device`, so it must not outlive a change to that name.
    return app.mic_device.empty() ? kDefaultMicName : std::string_view(app.mic_device);
}

void refresh_input_devices(AppState& app) {
    app.input_devices = app.platform.list_input_devices ? app.platform.list_input_devices() : std::vector<std::string>{};
}

}  // namespace qv
