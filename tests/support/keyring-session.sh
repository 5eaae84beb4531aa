#!/usr/bin/env bash
# Runs a command as a throwaway user in a private D-Bus session with a real
# gnome-keyring daemon (Secret Service), unlocked with a throwaway password,
# which the command finds in LUMENBOX_KEYRING_PASSWORD (the daemon's process
# in LUMENBOX_KEYRING_PID).
# Fails when the tools are missing: scripts/setup.sh installs them.
#   keyring-session.sh COMMAND [ARGS...]
set -euo pipefail
# shellcheck source=/dev/null
. "$(dirname "${BASH_SOURCE[0]}")/unmount-under.sh"

for tool in dbus-daemon gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "keyring-session: $tool not found (run scripts/setup.sh)" >&2
    exit 1
  fi
done

world=$(mktemp -d "${TMPDIR:-/tmp}/lumenbox-keyring-XXXXXX")
dbus_pid=""
keyring_pid=""
cleanup() {
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null || true
  [ -n "$dbus_pid" ] && kill "$dbus_pid" 2>/dev/null || true
  unmount_under "$world"
  rm -rf "$world"
}
trap cleanup EXIT

mkdir -m 0700 "$world/home" "$world/runtime"
export HOME="$world/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$world/runtime"
# The test programs check that their files stay in this world.
export WORLD_DIR="$world"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

# A bus of our own: nothing from the developer's session leaks in.
bus_info=$(dbus-daemon --session --fork --nopidfile --address="unix:path=$world/bus" \
  --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus_info")
dbus_pid=$(sed -n 2p <<<"$bus_info")

password="throwaway-$RANDOM$RANDOM"
printf '%s' "$password" |
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$world/keyring.log" 2>&1 &
keyring_pid=$!

# Wait until the Secret Service is on the bus.
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done

export LUMENBOX_KEYRING_WORLD=1
# Tests lock and unlock the keyring, and stop the daemon for a while.
export LUMENBOX_KEYRING_PASSWORD="$password" LUMENBOX_KEYRING_PID="$keyring_pid"
status=0
"$@" || status=$?
exit "$status"
