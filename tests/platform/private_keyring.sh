#!/bin/sh
# Runs a test program against a fresh gnome-keyring on a private session bus, with a
# throw-away HOME, so that no real user's keyring is ever touched.
#   private_keyring.sh unlocked|no-keyring PROGRAM [ARGS...]
# Exits 77 (skipped) when dbus-run-session or gnome-keyring-daemon is missing.
mode=$1
shift
for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool not installed: keyring test skipped"
        exit 77
    fi
done
T=$(mktemp -d) || exit 1
trap 'rm -rf "$T"' EXIT INT TERM
mkdir -p "$T/home/.local/share" "$T/home/.config" "$T/home/.cache" "$T/run"
chmod 700 "$T/run"
export HOME="$T/home" XDG_DATA_HOME="$T/home/.local/share" XDG_CONFIG_HOME="$T/home/.config" \
    XDG_CACHE_HOME="$T/home/.cache" XDG_RUNTIME_DIR="$T/run" QV_PRIVATE_KEYRING="$mode"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
# Inside the private bus: start the unlocked keyring and wait until it owns the secrets
# name, so the test never triggers a second, activated daemon that would want a prompt.
unlocked_run='printf %s ci-keyring-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null
i=0
while [ $i -lt 100 ]; do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
        exec "$@"
    fi
    sleep 0.1
    i=$((i + 1))
done
echo "the private keyring did not start" >&2
exit 1'
# A hung store must end as a failure, not leave daemons behind.
if [ "$mode" = unlocked ]; then
    timeout -k 5 90 dbus-run-session -- sh -c "$unlocked_run" sh "$@"
else
    timeout -k 5 90 dbus-run-session -- "$@"
fi
