#!/usr/bin/env bash
# Runs a command in a private Wayland desktop: sway on a headless output (no
# Xwayland, so a client that does not speak Wayland finds no display), a
# private session bus, an unlocked throwaway keyring and a throwaway HOME with
# its own XDG folders. sway refuses to run as root, so the desktop and the
# command run as a throwaway user that exists only in this world's own mount
# namespace. Everything is torn down when the command ends, fails or is
# interrupted; the command's exit status is ours.
#
#   wayland_world.sh COMMAND [ARG...]
#
# Inside, WORLD_DIR names the world's folder (removed afterwards), SWAYSOCK
# reaches sway's IPC and WAYLAND_DISPLAY the compositor. Files the command is
# handed from outside (SERVICE_LOG, RECORDER_LOG, SERVICE_CA, the clips) are
# bound into the world, readable (RECORDER_LOG also writable) for the
# throwaway user, and their variables name them there.
#
# Exits 77 (a skip for CTest) when it cannot build the world: not root, or a
# mount namespace refused.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/private-world.sh"
# shellcheck source=/dev/null
. "$(dirname "${BASH_SOURCE[0]}")/../support/unmount-under.sh"

skip=77
if [ $# -eq 0 ]; then
  echo "wayland-world: usage: wayland_world.sh COMMAND [ARG...]" >&2
  exit 2
fi
for tool in sway swaymsg dbus-run-session gnome-keyring-daemon setsid setpriv unshare; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "wayland-world: $tool is missing (run scripts/setup.sh)" >&2
    exit 2
  fi
done

if [ -z "${WAYLAND_WORLD_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "wayland-world: skipped: needs root to make its throwaway user" >&2
    exit "$skip"
  fi
  if ! unshare -m true 2>/dev/null; then
    echo "wayland-world: skipped: this machine refuses a new mount namespace (unshare -m)" >&2
    exit "$skip"
  fi
  # The throwaway user's entries in /etc/passwd and /etc/group stay inside.
  WAYLAND_WORLD_INSIDE=1 exec unshare -m --propagation private -- bash "${BASH_SOURCE[0]}" "$@"
fi
unset WAYLAND_WORLD_INSIDE

# The throwaway user must reach the world's folder: in /tmp unless TMPDIR is
# open to others too.
base=${TMPDIR:-/tmp}
case "$(stat -c %A "$base" 2>/dev/null)" in
  *x|*t) ;;
  *) base=/tmp ;;
esac
world=$(mktemp -d "$base/lumenbox-wayland.XXXXXX")
session_pid=""

teardown() {
  local status=$?
  trap - EXIT INT TERM HUP
  # The world runs in a session (and process group) of its own: end all of it.
  if [ -n "$session_pid" ]; then
    kill -TERM -- "-$session_pid" 2>/dev/null || true
    for _ in $(seq 50); do
      ps -o stat= -g "$session_pid" 2>/dev/null | grep -qv '^Z' || break
      sleep 0.1
    done
    kill -KILL -- "-$session_pid" 2>/dev/null || true
  fi
  # Files bound in from outside are let go first: rm must not reach through them.
  for bound in "$world"/shared/*; do
    [ -e "$bound" ] && umount "$bound" 2>/dev/null
  done
  unmount_under "$world"
  rm -rf "$world"
  exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# A user and group id no one on this machine has.
id_free() { ! getent passwd "$1" >/dev/null && ! getent group "$1" >/dev/null; }
uid=61000
while ! id_free "$uid"; do uid=$((uid + 1)); done
user=lumenbox-wayland
home="$world/home"
cp /etc/passwd "$world/passwd"
cp /etc/group "$world/group"
echo "$user:x:$uid:$uid:Lumenbox Wayland tests:$home:/bin/bash" >>"$world/passwd"
echo "$user:x:$uid:" >>"$world/group"
chmod 644 "$world/passwd" "$world/group"
mount --bind "$world/passwd" /etc/passwd
mount --bind "$world/group" /etc/group

mkdir -p "$home/.config/sway" "$home/.local/share" "$home/.cache" "$home/.local/state" \
  "$world/runtime" "$world/tmp"
chmod 700 "$world/runtime"
chmod 711 "$world"
# Downloads and the other user folders, as a desktop names them: in this HOME.
write_user_dirs "$home"

# The command reads and writes a few files of the world around this one: each
# is bound onto a file of this world, which the user can reach, and the
# variable names that one. Only those files' own modes change.
mkdir -p "$world/shared"
share() {  # share NAME: the file $NAME names, for the user
  local name=$1 file target
  file=${!name:-}
  [ -n "$file" ] && [ -f "$file" ] || return 0
  target="$world/shared/$name"
  : >"$target"
  mount --bind "$file" "$target"
  chmod a+r "$target"
  printf -v "$name" '%s' "$target"
}
for name in SERVICE_LOG SERVICE_CA SERVICE_CLIP SERVICE_HEVC_CLIP RECORDER_LOG; do
  share "$name"
done
if [ -n "${RECORDER_LOG:-}" ] && [ -e "$RECORDER_LOG" ]; then chown "$uid:$uid" "$RECORDER_LOG"; fi

# Every window floats at the size it asks for, without borders; keys as a
# desktop binds them; an activation with a valid token focuses its window
# (wlroots drops one whose token it did not hand out for a recent input).
cat >"$home/.config/sway/config" <<'CONFIG'
xwayland disable
output HEADLESS-1 resolution 1920x1080 position 0 0
default_border none
default_floating_border none
focus_follows_mouse no
focus_on_window_activation focus
for_window [app_id=".*"] floating enable, border none
bindsym Mod1+F4 kill
CONFIG

# The part that runs inside the world's own session, as the throwaway user.
cat >"$world/inside.sh" <<'INSIDE'
set -euo pipefail
world=$WORLD_DIR

WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway --config "$HOME/.config/sway/config" >"$world/sway.log" 2>&1 &
sway_pid=$!
# sway is ready once it answers on its IPC socket; it names the socket after its pid.
export SWAYSOCK="$XDG_RUNTIME_DIR/sway-ipc.$(id -u).$sway_pid.sock"
for _ in $(seq 200); do
  if [ -S "$SWAYSOCK" ] && swaymsg -t get_outputs >/dev/null 2>&1; then break; fi
  kill -0 "$sway_pid" 2>/dev/null || { echo "wayland-world: sway did not start:" >&2; cat "$world/sway.log" >&2; exit 2; }
  sleep 0.05
done
swaymsg -t get_outputs >/dev/null 2>&1 || { echo "wayland-world: sway did not answer" >&2; cat "$world/sway.log" >&2; exit 2; }
socket=$(cd "$XDG_RUNTIME_DIR" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -n 1)
[ -n "$socket" ] || { echo "wayland-world: sway made no Wayland socket" >&2; exit 2; }
export WAYLAND_DISPLAY=$socket

# As the X world does: a private bus with an unlocked throwaway keyring on it.
set +e
dbus-run-session --dbus-daemon=dbus-daemon -- bash -c '
  set -euo pipefail
  head -c 24 /dev/urandom | base64 >"$WORLD_DIR/keyring-password"
  gnome-keyring-daemon --foreground --unlock --components=secrets \
    <"$WORLD_DIR/keyring-password" >"$WORLD_DIR/keyring.log" 2>&1 &
  keyring_pid=$!
  for _ in $(seq 200); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
         grep -q "boolean true"; then
      break
    fi
    kill -0 "$keyring_pid" 2>/dev/null || { echo "wayland-world: gnome-keyring did not start:" >&3; cat "$WORLD_DIR/keyring.log" >&3; exit 2; }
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
kill "$sway_pid" 2>/dev/null
wait "$sway_pid" 2>/dev/null
exit "$status"
INSIDE
chown -R "$uid:$uid" "$home" "$world/runtime" "$world/tmp"
chown "$uid:$uid" "$world"

# A clean environment: nothing of the caller's desktop, session or HOME leaks
# in; no DISPLAY, so GDK finds the Wayland display and nothing else.
env_args=(
  PATH="$PATH" LANG=C.UTF-8 TERM="${TERM:-dumb}"
  HOME="$home" USER="$user" LOGNAME="$user"
  XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
  XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
  XDG_RUNTIME_DIR="$world/runtime" TMPDIR="$world/tmp"
  XDG_CONFIG_DIRS=/etc/xdg XDG_DATA_DIRS=/usr/local/share:/usr/share
  XDG_SESSION_TYPE=wayland NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
  WORLD_DIR="$world"
)
for name in LUMENBOX_SOURCE_DIR LUMENBOX_PROGRAM GTEST_OUTPUT GTEST_COLOR \
            ASAN_OPTIONS UBSAN_OPTIONS WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS \
            LUMENBOX_BENCH_RUNS SERVICE_LOG SERVICE_CA SERVICE_CLIP SERVICE_HEVC_CLIP RECORDER_LOG \
            SERVICE_RELEASES_DIR; do
  if [ -n "${!name+x}" ]; then env_args+=("$name=${!name}"); fi
done

# The throwaway user runs the tests' own programs: a build folder it cannot
# reach (under a home that is its owner's only) is a world that cannot be made.
for arg in "$@"; do
  [[ "$arg" == /* && -f "$arg" ]] || continue
  if ! setpriv --reuid="$uid" --regid="$uid" --clear-groups test -r "$arg"; then
    echo "wayland-world: skipped: the throwaway user cannot reach $arg (a folder above it is closed)" >&2
    exit "$skip"
  fi
done

env -i "${env_args[@]}" setsid setpriv --reuid="$uid" --regid="$uid" --clear-groups \
  bash "$world/inside.sh" "$@" </dev/null &
session_pid=$!
set +e
wait "$session_pid"
status=$?
set -e
exit "$status"
