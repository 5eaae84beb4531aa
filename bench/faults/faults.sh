#!/usr/bin/env bash
# Faults on purpose against the cookie file and the settings file, with the
# program's own writers (crash_writer), on the key-file road (no session
# bus). Prints figures; exits 1 when a next start would lose something.
#   faults.sh BUILD_DIR [KILLS=1000]      (root: mounts a small tmpfs)
# 1. KILLS times: the writers saving over and over are killed with SIGKILL
#    after a random 0-39 ms; the next start must open both files whole with
#    the sign-in. Every tenth round starts without a key, so the kill can
#    land in the key's creation; a save must work after it.
# 2. A full disk (a 256 KiB tmpfs, filled up) and 3. a read-only data
#    folder: every write fails with its line and the saved files stay whole.
set -euo pipefail
build=${1:?"usage: $0 BUILD_DIR [KILLS]"}
kills=${2:-1000}
writer=$build/bench/faults/lumenbox_crash_writer
[ -x "$writer" ] || { echo "faults: build $writer first (-DLUMENBOX_BENCH=ON)" >&2; exit 2; }

world=$(mktemp -d "${TMPDIR:-/tmp}/lumenbox-faults-XXXXXX")
small=$world/small
pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  mountpoint -q "$small" 2>/dev/null && umount "$small"
  rm -rf "$world"
}
trap cleanup EXIT

export HOME=$world/home XDG_CONFIG_HOME=$world/home/.config XDG_DATA_HOME=$world/home/.local/share
export XDG_CACHE_HOME=$world/home/.cache XDG_STATE_HOME=$world/home/.local/state XDG_RUNTIME_DIR=$world/runtime
export DBUS_SESSION_BUS_ADDRESS=unix:path=$world/no-bus
app=com.lumenbox.desktop.photos.companion
data=$world/data/$app
key=$XDG_CONFIG_HOME/$app/cookie-key

lost=0 unwritable=0 midwrite=0 keyless=0 started=$(date +%s)
"$writer" once "$data" >/dev/null
for round in $(seq "$kills"); do
  if (( round % 10 == 0 )); then
    rm -rf "$XDG_CONFIG_HOME" "$data"
    keyless=$((keyless + 1))
  fi
  "$writer" write "$data" &
  pid=$!
  sleep "0.0$(printf '%02d' $((RANDOM % 40)))"
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  if compgen -G "$data/*.tmp.*" >/dev/null; then midwrite=$((midwrite + 1)); fi
  if [ -e "$key" ] && [ "$(stat -c %s "$key")" != 32 ]; then
    echo "round $round: key file of $(stat -c %s "$key") bytes" ; lost=$((lost + 1))
  fi
  # Without a key at the start, the kill may come before the first save:
  # then what is there must be whole.
  check=check
  (( round % 10 == 0 )) && check=whole
  if ! why=$("$writer" $check "$data"); then echo "round $round: $why"; lost=$((lost + 1)); fi
  if ! why=$("$writer" once "$data"); then echo "round $round: save after the kill: $why"; unwritable=$((unwritable + 1)); fi
  rm -f "$data"/*.tmp.* "$data"/settings.json.tmp.*
done
echo "kill -9: $kills kills ($keyless of them while the key was being made) in $(( $(date +%s) - started )) s;" \
     "$midwrite left a temporary file (killed between write and rename);" \
     "$lost next starts lost the sign-in or a file; $unwritable saves failed after a kill"

# A full disk and a read-only data folder: the saved files stay whole.
mkdir -p "$small"
mount -t tmpfs -o size=256k,mode=0700 tmpfs "$small"
small_data=$small/$app
"$writer" once "$small_data" >/dev/null
cp -a "$small_data" "$world/saved"
dd if=/dev/zero of="$small/filler" bs=4k status=none 2>/dev/null || true
full_lines=$("$writer" once "$small_data" || true)
full_kept=$([ "$("$writer" check "$small_data"; echo $?)" = 0 ] && cmp -s "$small_data/cookies.json" "$world/saved/cookies.json" && echo yes || echo no)
echo "disk full: $(grep -c . <<<"$full_lines") writes failed:"; sed 's/^/  /' <<<"$full_lines"
echo "  saved files whole and unchanged: $full_kept"
rm -f "$small/filler"
mount -o remount,ro "$small"
ro_lines=$("$writer" once "$small_data" || true)
ro_kept=$([ "$("$writer" check "$small_data"; echo $?)" = 0 ] && cmp -s "$small_data/cookies.json" "$world/saved/cookies.json" && echo yes || echo no)
echo "read-only data folder: $(grep -c . <<<"$ro_lines") writes failed:"; sed 's/^/  /' <<<"$ro_lines"
echo "  saved files whole and unchanged: $ro_kept"

[ "$lost" = 0 ] && [ "$unwritable" = 0 ] && [ "$full_kept" = yes ] && [ "$ro_kept" = yes ]
