#!/usr/bin/env bash
# The whole program killed with SIGKILL at random moments of its start-up,
# in the hermetic service world, while it saves the cookie file (the signed-in
# start page renews the sign-in's cookies, so every start saves it) and the
# settings file (a zoom key pressed at a random moment). Every next start must
# send the start page the sign-in; the settings file must always read whole.
# Prints figures; exits 1 when a sign-in was lost or a file was broken.
#
#   program-kills.sh LUMENBOX PROBE [KILLS=1000]
# (PROBE: the start-up benchmark's lumenbox_startup_probe, for the first
# sign-in). Runs itself inside tests/service/service-world.sh (root).
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: program-kills.sh LUMENBOX PROBE [KILLS]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${SERVICE_LOG:-}" ]; then
  exec "$here/../../tests/service/service-world.sh" bash "$0" "$(realpath "$1")" "$(realpath "$2")" "${3:-1000}"
fi
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/private-world.sh"
require_private_world program-kills
lumenbox=$1 probe=$2 kills=${3:-1000}

app=com.lumenbox.desktop.photos.companion
data=$XDG_DATA_HOME/$app
cookie_file=$data/cookies.json
settings=$data/settings.json
log=$WORLD_DIR/program.log
pid=""
finish() {
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  : >"$SERVICE_CONTROL"
}
trap finish EXIT

"$probe" --sign-in "$WORLD_DIR/sign-in.log" -- Lumenbox "$lumenbox" >/dev/null ||
  { echo "program-kills: the first sign-in failed" >&2; tail -n 20 "$WORLD_DIR/sign-in.log" >&2; exit 1; }
[ -s "$cookie_file" ] || { echo "program-kills: no cookie file after the sign-in" >&2; exit 1; }
echo renew >"$SERVICE_CONTROL"

# The request for the start page after line `from` of the service's log: its
# Cookie header, or nothing within 30 s.
start_page_cookie() {
  local from=$1
  for _ in $(seq 300); do
    local line
    line=$(tail -n +"$((from + 1))" "$SERVICE_LOG" |
      grep -m1 '"host": "www.icloud.com", "method": "GET", "path": "/photos"' || true)
    if [ -n "$line" ]; then
      python3 -c 'import json, sys; print(json.loads(sys.argv[1]).get("cookie") or "")' "$line"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

settings_whole() {
  [ ! -e "$settings" ] || python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$settings" 2>/dev/null
}

lost=0 broken=0 cookie_saves=0 settings_saves=0 started=$(date +%s)
for round in $(seq "$kills"); do
  cookie_before=$(stat -c %Y.%i "$cookie_file" 2>/dev/null || echo none)
  settings_before=$(stat -c %Y.%i "$settings" 2>/dev/null || echo none)
  from=$(wc -l <"$SERVICE_LOG")
  "$lumenbox" >"$log" 2>&1 &
  pid=$!
  cookie_ok=0
  cookie=$(start_page_cookie "$from") && cookie_ok=1
  if [ "$cookie_ok" = 0 ]; then
    echo "round $round: the start page was never asked for"; lost=$((lost + 1))
    tail -n 5 "$log"
  elif [[ "$cookie" != *X-APPLE-WEBAUTH-TOKEN=* ]]; then
    echo "round $round: the start page came without the sign-in"; lost=$((lost + 1))
    grep '^\[cookies\]' "$log" | tail -n 5
  fi
  # The poll saves within 5 s of the load: the kill lands before, during or
  # after it; the zoom key's settings save a moment before the kill.
  sleep "$((RANDOM % 6)).$(printf '%03d' $((RANDOM % 1000)))"
  if ((RANDOM % 2)); then key=ctrl+equal; else key=ctrl+minus; fi
  xdotool key "$key" 2>/dev/null || true
  sleep "0.0$(printf '%02d' $((RANDOM % 50)))"
  engine=$(pgrep -P "$pid" | tr '\n' ' ')
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  # The engine's processes end with the program's; the next start waits for them.
  for _ in $(seq 50); do
    alive=0
    for p in $engine; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  [ "$(stat -c %Y.%i "$cookie_file" 2>/dev/null || echo none)" != "$cookie_before" ] && cookie_saves=$((cookie_saves + 1))
  [ "$(stat -c %Y.%i "$settings" 2>/dev/null || echo none)" != "$settings_before" ] && settings_saves=$((settings_saves + 1))
  if ! settings_whole; then echo "round $round: settings.json does not read"; broken=$((broken + 1)); fi
  if [ -e "$settings.broken" ]; then echo "round $round: settings.json was set aside as broken"; broken=$((broken + 1)); rm -f "$settings.broken"; fi
done
# The last kill's next start.
from=$(wc -l <"$SERVICE_LOG")
"$lumenbox" >"$log" 2>&1 &
pid=$!
cookie=$(start_page_cookie "$from" || true)
[[ "$cookie" == *X-APPLE-WEBAUTH-TOKEN=* ]] || { echo "after the last kill: the start page came without the sign-in"; lost=$((lost + 1)); }
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; pid=""

echo "kill -9 of the whole program: $kills kills in $(( $(date +%s) - started )) s;" \
     "$cookie_saves rounds saved the cookie file, $settings_saves the settings file before the kill"
echo "next starts without the sign-in: $lost (goal 0); settings files broken: $broken (goal 0)"
[ "$lost" -eq 0 ] && [ "$broken" -eq 0 ]
