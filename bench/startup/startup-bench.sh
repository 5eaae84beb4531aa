#!/usr/bin/env bash
# Start-up benchmark: Lumenbox against a bare WebKitGTK window, both loading
# the service's start page https://www.icloud.com/photos in the hermetic
# service world (tests/service/service-world.sh; run as root). The page
# reports its load event to the service, which logs when the report came: the
# programs need no switch of their own to be measured.
#
# First both sign in once (the page's own renewal, pressed with the pointer):
# Lumenbox keeps the sign-in in its cookie file, the bare window in the
# engine's own cookie store. Then, for each run, it prints the time from
# process start until the window is on screen, until the service receives the
# request for the start page and until the page has loaded, and the resident
# memory once loaded, for
#   lumenbox signed in   (a cookie file to restore)
#   bare signed in       (its cookie store)
#   lumenbox signed out  (no cookie file)
#   bare signed out      (no cookie store)
# and the medians; goal: signed in, at most 100 ms more than the bare window.
# Then, both signed in side by side (each round the other one on top), the CPU
# time each process tree (with the engine's web and network processes) uses
# over 60 s of idle after the page has loaded and 10 s of settling (goal:
# Lumenbox within 1.25× of the bare window), and the writes of the cookie file
# in that minute (goal: 0).
#
# With --panel WATCHER (the tests' StatusNotifierWatcher) each run also
# starts Lumenbox while a panel hosts its tray icon (cases *_panel), and each
# idle round is repeated with the panel: the tray's cost, measured in the same
# runs as the cases without (goal: start-up within 10 ms, idle CPU no more).
#
#   startup-bench.sh [--runs N] [--idle-runs N] [--panel WATCHER] LUMENBOX BARE_WINDOW PROBE
set -euo pipefail

runs=5 idle_runs=3 idle_seconds=60 panel=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --idle-runs) idle_runs=$2; shift 2 ;;
    --panel) panel=$(realpath "$2"); shift 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 3 ]; then
  echo "usage: startup-bench.sh [--runs N] [--idle-runs N] [--panel WATCHER] LUMENBOX BARE_WINDOW PROBE" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${LUMENBOX_BENCH_INSIDE:-}" ]; then
  set +e
  "$here/../../tests/service/service-world.sh" env LUMENBOX_BENCH_INSIDE=1 bash "$0" \
    --runs "$runs" --idle-runs "$idle_runs" ${panel:+--panel "$panel"} "$(realpath "$1")" "$(realpath "$2")" "$(realpath "$3")"
  status=$?
  if [ "$status" -eq 77 ]; then echo "startup-bench: the service world needs root" >&2; fi
  exit "$status"
fi

lumenbox=$1 bare=$2 probe=$3
log="$WORLD_DIR/bench.log"
url=https://www.icloud.com/photos
cookie_file="$XDG_DATA_HOME/com.lumenbox.desktop.photos.companion/cookies.json"
kept_cookies="$WORLD_DIR/cookies.kept.json"
bare_store="$WORLD_DIR/bare-cookies.sqlite"
lumenbox_run=(-- Lumenbox "$lumenbox")
bare_signed_in=(-- "Lumenbox bare window" "$bare" --cookies "$bare_store" "$url")
bare_signed_out=(-- "Lumenbox bare window" "$bare" "$url")

fail() {
  echo "startup-bench: $*" >&2
  tail -n 20 "$log" >&2 || true
  exit 1
}

panel_pid=
start_panel() {
  "$panel" "$WORLD_DIR/panel.record" >>"$log" 2>&1 &
  panel_pid=$!
  for _ in $(seq 50); do
    gdbus introspect --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
      >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "the panel did not start"
}
stop_panel() {
  kill "$panel_pid" 2>/dev/null && wait "$panel_pid" 2>/dev/null || true
  panel_pid=
}

# The sign-in, which also warms the disk cache and the engines' data folders.
"$probe" --sign-in "$log" "${lumenbox_run[@]}" "${bare_signed_in[@]}" >/dev/null ||
  fail "the first sign-in failed"
[ -s "$cookie_file" ] || fail "Lumenbox wrote no cookie file at its sign-in"
cp "$cookie_file" "$kept_cookies"

fields() { sed -E 's/[a-z_]+=//g'; }
declare -A mapped requested loaded rss
measure() {  # measure CASE RUN PROBE_ARGS...
  local case=$1 i=$2 line
  shift 2
  line=$("$probe" "$log" "$@" | fields) || true
  read -r mapped[$case,$i] requested[$case,$i] loaded[$case,$i] rss[$case,$i] _ _ <<<"${line:--1 -1 -1 -1 -1 -1}"
}

cases=(lumenbox_in bare_in lumenbox_out bare_out)
[ -z "$panel" ] || cases+=(lumenbox_in_panel lumenbox_out_panel)
printf '%-4s %-18s %10s %13s %10s %10s\n' run case mapped_ms requested_ms loaded_ms rss_kib
for i in $(seq 1 "$runs"); do
  cp "$kept_cookies" "$cookie_file"
  measure lumenbox_in "$i" "${lumenbox_run[@]}"
  measure bare_in "$i" "${bare_signed_in[@]}"
  rm -f "$cookie_file"
  measure lumenbox_out "$i" "${lumenbox_run[@]}"
  measure bare_out "$i" "${bare_signed_out[@]}"
  if [ -n "$panel" ]; then
    start_panel
    cp "$kept_cookies" "$cookie_file"
    measure lumenbox_in_panel "$i" "${lumenbox_run[@]}"
    rm -f "$cookie_file"
    measure lumenbox_out_panel "$i" "${lumenbox_run[@]}"
    stop_panel
  fi
  for c in "${cases[@]}"; do
    printf '%-4s %-18s %10s %13s %10s %10s\n' "$i" "$c" "${mapped[$c,$i]}" "${requested[$c,$i]}" \
      "${loaded[$c,$i]}" "${rss[$c,$i]}"
  done
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() {  # column ARRAY CASE: the values of all runs
  local -n values=$1
  local i
  for i in $(seq 1 "$runs"); do echo "${values[$2,$i]}"; done
}

echo
printf '%-19s %10s %13s %10s %10s\n' median mapped_ms requested_ms loaded_ms rss_kib
declare -A median_loaded median_mapped
for c in "${cases[@]}"; do
  median_loaded[$c]=$(median $(column loaded "$c"))
  median_mapped[$c]=$(median $(column mapped "$c"))
  printf '%-19s %10s %13s %10s %10s\n' "$c" "$(median $(column mapped "$c"))" \
    "$(median $(column requested "$c"))" "${median_loaded[$c]}" "$(median $(column rss "$c"))"
done
awk -v li="${median_loaded[lumenbox_in]}" -v bi="${median_loaded[bare_in]}" \
    -v lo="${median_loaded[lumenbox_out]}" -v bo="${median_loaded[bare_out]}" 'BEGIN {
  printf "start page loaded, lumenbox - bare: signed in %+d ms (goal <= +100), signed out %+d ms\n", li - bi, lo - bo
}'

if [ -n "$panel" ]; then
  for state in in out; do
    awk -v s="$state" -v mp="${median_mapped[lumenbox_${state}_panel]}" -v m="${median_mapped[lumenbox_$state]}" \
        -v lp="${median_loaded[lumenbox_${state}_panel]}" -v l="${median_loaded[lumenbox_$state]}" 'BEGIN {
      printf "tray in a panel, signed %s: on screen %+d ms, start page loaded %+d ms (goal within 10 ms)\n", s, mp - m, lp - l
    }'
  done
fi

[ "$idle_runs" -gt 0 ] || exit 0
echo
idle_round() {  # idle_round J: sets l_cpu, b_cpu, l_writes
  local result
  cp "$kept_cookies" "$cookie_file"
  if [ $(($1 % 2)) -eq 1 ]; then
    result=$("$probe" --idle "$idle_seconds" --watch "$cookie_file" "$log" "${lumenbox_run[@]}" \
               "${bare_signed_in[@]}" | fields) || true
    read -r _ _ _ _ l_cpu l_writes _ _ _ _ b_cpu _ <<<"$(echo $result)"
  else
    result=$("$probe" --idle "$idle_seconds" --watch "$cookie_file" "$log" "${bare_signed_in[@]}" \
               "${lumenbox_run[@]}" | fields) || true
    read -r _ _ _ _ b_cpu _ _ _ _ _ l_cpu l_writes <<<"$(echo $result)"
  fi
}
printf '%-4s %14s %10s %14s %20s\n' idle lumenbox_cpu_ms bare_cpu_ms cookie_writes lumenbox_panel_cpu_ms
cpu_lumenbox=() cpu_bare=() writes=() cpu_panel=()
for j in $(seq 1 "$idle_runs"); do
  idle_round "$j"
  cpu_lumenbox+=("${l_cpu:--1}") cpu_bare+=("${b_cpu:--1}") writes+=("${l_writes:--1}")
  row=("$j" "${l_cpu:--1}" "${b_cpu:--1}" "${l_writes:--1}" -)
  if [ -n "$panel" ]; then
    start_panel
    idle_round "$j"
    stop_panel
    cpu_panel+=("${l_cpu:--1}") row[4]=${l_cpu:--1}
  fi
  printf '%-4s %14s %10s %14s %20s\n' "${row[@]}"
done
ml=$(median "${cpu_lumenbox[@]}") mb=$(median "${cpu_bare[@]}") mw=$(median "${writes[@]}")
awk -v l="$ml" -v b="$mb" -v w="$mw" -v s="$idle_seconds" 'BEGIN {
  printf "median CPU over %d s idle: lumenbox %d ms, bare %d ms, ratio %.2f (goal <= 1.25); cookie-file writes %d (goal 0)\n",
         s, l, b, (b > 0 ? l / b : 0), w
}'
if [ -n "$panel" ]; then
  echo "median CPU over $idle_seconds s idle with the tray in a panel: lumenbox $(median "${cpu_panel[@]}") ms (goal: no more than $ml ms)"
fi
if grep -q . "$log" 2>/dev/null; then
  echo
  echo "(the programs' standard error is in the world's bench.log; last lines:)"
  tail -n 5 "$log"
fi
