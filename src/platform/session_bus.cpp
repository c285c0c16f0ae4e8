#include "platform/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace qv::platform {
namespace {

// An address of no transport: libdbus and GDBus fail to connect to it instead of autolaunching.
constexpr std::string_view kNoBus = "disabled:";

}  // namespace

bool session_bus_present() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return std::string_view(address) != kNoBus;
    // GLib also finds the bus at $XDG_RUNTIME_DIR/bus without the variable.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat st {};
    std::string socket = std::string(runtime) + "/bus";
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void keep_session_bus_from_autolaunching() {
    if (!session_bus_present()) ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus.data(), 1);
}

}  // namespace qv::platform
