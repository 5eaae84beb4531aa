#!/usr/bin/env bash
# A contributor runs a test program by hand on their own desktop, whose
# Downloads folder (named in user-dirs.dirs) holds a photo: the photo is still
# there afterwards, and nothing else of theirs changed. A program that needs
# the private world refuses, saying why; one that makes its own HOME runs.
# Run inside tests/desktop/world.sh, whose display and bus stand in for the
# contributor's desktop; their HOME is one made here.
#   run_by_hand_test.sh refuses|runs PROGRAM [ARG...]
set -euo pipefail
: "${WORLD_DIR:?run inside tests/desktop/world.sh}"
[ $# -ge 2 ] || { echo "usage: run_by_hand_test.sh refuses|runs PROGRAM [ARG...]" >&2; exit 2; }
behaviour=$1
shift

user=$WORLD_DIR/the-users-home
mkdir -p "$user/.config" "$user/Own Downloads"
# Not HOME/Downloads: only a program that reads user-dirs.dirs finds it.
echo 'XDG_DOWNLOAD_DIR="$HOME/Own Downloads"' >"$user/.config/user-dirs.dirs"
photo="$user/Own Downloads/holiday.jpg"
printf 'the user'"'"'s own photo' >"$photo"

set +e
env -u WORLD_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME \
  HOME="$user" "$@" >"$WORLD_DIR/by-hand.log" 2>&1
status=$?
set -e
cat "$WORLD_DIR/by-hand.log"
echo "run-by-hand: $1 exited with $status"

if [ "$(cat "$photo" 2>/dev/null)" != "the user's own photo" ]; then
  echo "run-by-hand: FAIL: the photo in the user's Downloads folder is gone or changed" >&2
  ls -la "$user/Own Downloads" >&2 2>/dev/null || echo "run-by-hand: (the folder itself is gone)" >&2
  exit 1
fi
entries=$(find "$user" -mindepth 1 | sort)
expected=$(printf '%s\n' "$user/.config" "$user/.config/user-dirs.dirs" "$user/Own Downloads" "$photo" | sort)
if [ "$entries" != "$expected" ]; then
  echo "run-by-hand: FAIL: the program wrote in the user's HOME:" >&2
  comm -13 <(echo "$expected") <(echo "$entries") >&2
  exit 1
fi
if [ "$behaviour" = runs ]; then
  [ "$status" -eq 0 ] || { echo "run-by-hand: FAIL: the program failed in a HOME of its own" >&2; exit 1; }
  echo "run-by-hand: the photo survived; the program ran in a HOME of its own"
  exit 0
fi
if [ "$status" -eq 0 ] || ! grep -q "refusing to run outside its private world" "$WORLD_DIR/by-hand.log"; then
  echo "run-by-hand: FAIL: the program ran outside its world instead of refusing with its reason" >&2
  exit 1
fi
echo "run-by-hand: the photo survived; the program refused, saying why"
