#!/usr/bin/env bash
# Runs a command in a private desktop: Xvfb on a free display with openbox as
# the window manager, a private session bus, an unlocked throwaway keyring and
# a throwaway HOME with its own XDG folders. Everything is torn down when the
# command ends, fails or is interrupted; the command's exit status is ours.
#
#   world.sh COMMAND [ARG...]
#
# Inside, WORLD_DIR names the world's folder (removed afterwards).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/private-world.sh"
# shellcheck source=/dev/null
. "$(dirname "${BASH_SOURCE[0]}")/../support/unmount-under.sh"

if [ $# -eq 0 ]; then
  echo "world: usage: world.sh COMMAND [ARG...]" >&2
  exit 2
fi
for tool in Xvfb openbox xprop dbus-run-session gnome-keyring-daemon setsid; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "world: $tool is missing (run scripts/setup.sh)" >&2
    exit 2
  fi
done

world=$(mktemp -d "${TMPDIR:-/tmp}/lumenbox-world.XXXXXX")
session_pid=""

teardown() {
  local status=$?
  trap - EXIT INT TERM HUP
  # The world runs in a session (and process group) of its own: end all of it.
  if [ -n "$session_pid" ]; then
    kill -TERM -- "-$session_pid" 2>/dev/null || true
    for _ in $(seq 50); do
      # Members already ended but not yet reaped by init do not count.
      ps -o stat= -g "$session_pid" 2>/dev/null | grep -qv '^Z' || break
      sleep 0.1
    done
    kill -KILL -- "-$session_pid" 2>/dev/null || true
  fi
  unmount_under "$world"
  rm -rf "$world"
  exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The part that runs inside the world's own session.
cat >"$world/inside.sh" <<'INSIDE'
set -euo pipefail
world=$WORLD_DIR

# Xvfb picks a free display number and writes it to the given descriptor.
# Many worlds starting at once now and then make one Xvfb fail to compile its
# keymap and exit at once: that one is started again, twice at the most.
start_xvfb() {
  : >"$world/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
    3>"$world/display" >"$world/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 200); do
    [ -s "$world/display" ] && return 0
    kill -0 "$xvfb_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  [ -s "$world/display" ] || { echo "world: Xvfb gave no display number" >&2; exit 2; }
}
for attempt in 1 2 3; do
  start_xvfb && break
  if [ "$attempt" -eq 3 ]; then echo "world: Xvfb did not start:" >&2; cat "$world/xvfb.log" >&2; exit 2; fi
done
export DISPLAY=":$(tr -d '[:space:]' <"$world/display")"

openbox --sm-disable >"$world/openbox.log" 2>&1 &
openbox_pid=$!
# The window manager is ready once it announces itself on the root window.
for _ in $(seq 200); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
  kill -0 "$openbox_pid" 2>/dev/null || { echo "world: openbox did not start:" >&2; cat "$world/openbox.log" >&2; exit 2; }
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  { echo "world: openbox did not take the screen" >&2; exit 2; }

# Runs on the private bus: unlock a throwaway login keyring, then the command.
# The bus and the services it starts write to dbus.log; the command keeps our
# standard output and error (descriptors 4 and 3 inside).
set +e
dbus-run-session --dbus-daemon=dbus-daemon -- bash -c '
  set -euo pipefail
  head -c 24 /dev/urandom | base64 >"$WORLD_DIR/keyring-password"
  gnome-keyring-daemon --foreground --unlock --components=secrets \
    <"$WORLD_DIR/keyring-password" >"$WORLD_DIR/keyring.log" 2>&1 &
  keyring_pid=$!
  # The keyring is usable once it owns the Secret Service name on the bus.
  for _ in $(seq 200); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
         grep -q "boolean true"; then
      break
    fi
    kill -0 "$keyring_pid" 2>/dev/null || { echo "world: gnome-keyring did not start:" >&3; cat "$WORLD_DIR/keyring.log" >&3; exit 2; }
    sleep 0.05
  done
  set +e
  "$@" >&4 2>&3 3>&- 4>&-
  status=$?
  kill "$keyring_pid" 2>/dev/null
  wait "$keyring_pid" 2>/dev/null
  exit "$status"
' world "$@" 3>&2 4>&1 >"$world/dbus.log" 2>&1
status=$?
kill "$openbox_pid" "$xvfb_pid" 2>/dev/null
wait "$openbox_pid" "$xvfb_pid" 2>/dev/null
exit "$status"
INSIDE

home="$world/home"
mkdir -p "$home" "$world/runtime" "$home/.config" "$home/.local/share" "$home/.cache" "$home/.local/state"
chmod 700 "$world/runtime"
# Downloads and the other user folders, as a desktop names them: in this HOME.
write_user_dirs "$home"

# A clean environment: nothing of the caller's desktop, session or HOME leaks in.
# NO_AT_BRIDGE spares each test an accessibility bus of its own; the tests of
# what a screen reader meets unset it.
env_args=(
  PATH="$PATH" LANG=C.UTF-8 TERM="${TERM:-dumb}"
  HOME="$home" USER="${USER:-$(id -un)}" LOGNAME="${LOGNAME:-$(id -un)}"
  XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
  XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
  XDG_RUNTIME_DIR="$world/runtime"
  XDG_CONFIG_DIRS=/etc/xdg XDG_DATA_DIRS=/usr/local/share:/usr/share
  GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
  WORLD_DIR="$world"
)
# Pass through what tests and tools are told from outside.
for name in TMPDIR LUMENBOX_SOURCE_DIR LUMENBOX_PROGRAM GTEST_OUTPUT GTEST_COLOR \
            ASAN_OPTIONS UBSAN_OPTIONS WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS \
            LUMENBOX_BENCH_RUNS SERVICE_LOG SERVICE_CA SERVICE_CLIP SERVICE_HEVC_CLIP RECORDER_LOG \
            SERVICE_RELEASES_DIR SERVICE_CONTROL; do
  if [ -n "${!name+x}" ]; then env_args+=("$name=${!name}"); fi
done

env -i "${env_args[@]}" setsid bash "$world/inside.sh" "$@" </dev/null &
session_pid=$!
set +e
wait "$session_pid"
status=$?
set -e
exit "$status"
