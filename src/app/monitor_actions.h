#pragma once
// The MC / MONITOR panel's operations.

#include <string>
#include <string_view>

namespace qv {

class AppState;

inline constexpr std::string_view kDefaultMicName = "既定のマイク";

// The microphone combo's closed text: the chosen name, or "既定のマイク" for the default input.
std::string_view mic_device_closed_text(const AppState& app);
// "更新": lists the input devices again; the chosen name stays even when the list lacks it.
void refresh_input_devices(AppState& app);

}  // namespace qv
