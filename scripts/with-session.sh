#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring (the real Secret Service),
# so the credential-store code is exercised for real even as root without a desktop.
# Usage: scripts/with-session.sh COMMAND...   (re-executes itself under dbus-run-session)
set -euo pipefail

if [ -z "${TAVI_IN_SESSION:-}" ]; then
  export TAVI_IN_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

# A throw-away home for the keyring files, so no real user keyring is touched.
keyring_home=$(mktemp -d /tmp/tavi-keyring.XXXXXX)
export XDG_DATA_HOME="$keyring_home/data"
export XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$keyring_home"' EXIT

# A password on stdin creates and unlocks the "login" collection without any prompt.
eval "$(printf 'tavi-test' | gnome-keyring-daemon --daemonize --unlock --components=secrets 2>/dev/null)" || true
eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL

"$@"
