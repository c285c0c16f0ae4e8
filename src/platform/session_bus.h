#pragma once
// The desktop's session bus. Without one, the bus libraries start a bus of their own on first use
// (dbus-launch and a dbus-daemon that outlive the program for as long as the X display lives);
// the program never lets that happen.

namespace qv::platform {

// True when a session bus is reachable: its address is in the environment, or its socket is at
// $XDG_RUNTIME_DIR/bus.
bool session_bus_present();

// When no session bus is present, sets the bus address to one that every bus library refuses
// at once, so that nothing in this process starts a bus. Call before the window toolkit starts.
void keep_session_bus_from_autolaunching();

}  // namespace qv::platform
