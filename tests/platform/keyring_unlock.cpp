/*
 * Makes three blocking D-Bus calls on the session bus: open a session, unlock the login collection
 * with the password from the environment, close the session. The session path in the first reply
 * goes into the second call's secret and is the object the third call closes. A GLib error becomes
 * the returned text, and a refused unlock still goes through the closing call and the releases.
 */
#include "platform/keyring_unlock.h"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>

namespace qv::testing {
namespace {

// Takes ownership of the error: the text is copied before the free, so callers must not use the
// pointer afterwards. Null gives "unknown error".
std::string take_message(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* args,
               GError** error) {
    // Floating args are consumed by the call; a non-null reply belongs to the caller. The -1
    // selects GDBus's default timeout.
    return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
}

}  // namespace

std::expected<void, std::string> unlock_private_keyring() {
    const char* mode = std::getenv("QV_PRIVATE_KEYRING");
    const char* password = std::getenv("QV_PRIVATE_KEYRING_PASSWORD");
    if (mode == nullptr || password == nullptr) return std::unexpected("not inside private_keyring.sh");
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return std::unexpected(take_message(error));
    // gnome-keyring's own interface takes the keyring's password without a prompt; the secret
    // travels in a "plain" session, which is fine on a private bus.
    GVariant* opened = call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), &error);
    if (opened == nullptr) {
        g_object_unref(bus);
        return std::unexpected(take_message(error));
    }
    GVariant* output = nullptr;
    const char* session = nullptr;
    // "v" hands over a reference that must be released, while "&o" only borrows the path from the
    // reply, so opened has to outlive the last use of session.
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariant* secret = g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1),
                                     "text/plain");
    GVariant* unlocked = call(bus, "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                              "UnlockWithMasterPassword",
                              g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret), &error);
    std::expected<void, std::string> result;
    if (unlocked == nullptr) {
        result = std::unexpected(take_message(error));
    } else {
        g_variant_unref(unlocked);
    }
    // Closing is best effort: with no error slot, a failure here leaves the unlock's result
    // unchanged.
    if (GVariant* closed = call(bus, session, "org.freedesktop.Secret.Session", "Close", nullptr, nullptr))
        g_variant_unref(closed);
    g_variant_unref(output);
    g_variant_unref(opened);
    g_object_unref(bus);
    return result;
}

}  // namespace qv::testing
