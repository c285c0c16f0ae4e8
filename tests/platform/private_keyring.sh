#!/bin/sh
# Runs a test program against a fresh gnome-keyring on a private session bus, with a
# throw-away HOME, so that no real user's keyring is ever touched.
#   private_keyring.sh unlocked|no-keyring|started-locked|started-locked-foreign|started-locked-then-unlocked
#                      PROGRAM [ARGS...]
# started-locked*: the program runs twice on the same HOME, first beside an unlocked keyring with
# QV_KEYRING_PHASE=seed (it saves there what the second run is to find), then beside a new daemon
# that loads that keyring from disk and is not unlocked, as on a machine that logs in by itself.
# In started-locked-then-unlocked the program unlocks it itself, when its test says, with the
# keyring's password from QV_PRIVATE_KEYRING_PASSWORD.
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
mkdir -p "$T/home/.local/share" "$T/home/.config" "$T/home/.cache" "$T/run" "$T/seed-run"
chmod 700 "$T/run" "$T/seed-run"
export HOME="$T/home" XDG_DATA_HOME="$T/home/.local/share" XDG_CONFIG_HOME="$T/home/.config" \
    XDG_CACHE_HOME="$T/home/.cache" XDG_RUNTIME_DIR="$T/run" QV_PRIVATE_KEYRING="$mode" \
    QV_PRIVATE_KEYRING_PASSWORD=ci-keyring-pass
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY QV_KEYRING_PHASE
# Inside the private bus, after starting the daemon: wait until it owns the secrets name, so the
# test never triggers a second, activated daemon that would want a prompt.
wait_then_run='i=0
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
unlocked_run="printf %s \"\$QV_PRIVATE_KEYRING_PASSWORD\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
$wait_then_run"
# No --unlock and nothing on stdin: the login keyring is loaded from disk and stays locked (until
# a test of started-locked-then-unlocked unlocks it).
locked_run="gnome-keyring-daemon --components=secrets </dev/null >/dev/null
$wait_then_run"
# A hung store must end as a failure, not leave daemons behind.
case $mode in
unlocked)
    timeout -k 5 90 dbus-run-session -- sh -c "$unlocked_run" sh "$@"
    ;;
started-locked*)
    # The seeding run's daemon keeps its control socket in a folder of its own, so that the
    # second daemon never finds it while it is going away.
    XDG_RUNTIME_DIR="$T/seed-run" QV_KEYRING_PHASE=seed \
        timeout -k 5 90 dbus-run-session -- sh -c "$unlocked_run" sh "$@" || exit $?
    timeout -k 5 90 dbus-run-session -- sh -c "$locked_run" sh "$@"
    ;;
*)
    timeout -k 5 90 dbus-run-session -- "$@"
    ;;
esac
