#!/bin/sh
# Runs a command inside a private D-Bus session bus with an unlocked GNOME Keyring whose keyrings
# live in a throw-away home, so tests never see or touch the user's own secrets. Everything started
# here ends with the session bus.
set -eu
home=$(mktemp -d)
# The keyring daemon leaves when the bus ends, and may still write its keyring file while the folder
# is being removed ("Directory not empty"): try again briefly, and never let the clean-up decide the
# test's result.
remove_home() {
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        rm -rf "$home" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "with_secret_service: could not remove $home" >&2
}
trap remove_home EXIT
trap 'exit 130' INT TERM
export HOME="$home"
export XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# With a display the keyring could ask for a password in a dialog that nobody answers.
unset DISPLAY WAYLAND_DISPLAY
status=0
dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' \
    sh "$@" || status=$?
exit "$status"
