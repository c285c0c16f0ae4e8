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
if [ "$mode" = unlocked ]; then
    dbus-run-session -- sh -c 'printf %s ci-keyring-pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' sh "$@"
else
    dbus-run-session -- "$@"
fi
