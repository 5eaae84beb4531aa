#!/usr/bin/env bash
# Long runs of Lumenbox in the hermetic service world; run it through
# tests/service/service-world.sh (root), which gives it the world's server
# and its control file (SERVICE_CONTROL, SERVICE_LOG).
#
#   soak [MINUTES] [IDLE_MINUTES]
#     The start page is a library of 5,000 generated images that scrolls
#     itself down and back up, over and over, for MINUTES (10), then stops
#     and idles for IDLE_MINUTES (2). Every minute it prints the PSS of the
#     program's process tree (with the engine's processes), its open file
#     descriptors and the passes so far; then the growth from the first
#     minute that ends after the first pass to the end.
#     Goal: PSS grows less than 5 %, file descriptors not at all.
#   offline [SECONDS]
#     The service answers its start page with 503 (down). Once the offline
#     page is up, over SECONDS (60): how often the program asked for the
#     start page, and the CPU time of its process tree.
#     Goal: at most one request per 2 s on average, under 1 s of CPU.
#
#   soak-bench.sh soak|offline LUMENBOX [ARGS...]
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: soak-bench.sh soak|offline LUMENBOX [ARGS...]" >&2
  exit 2
fi
mode=$1 program=$2
shift 2
if [ -z "${SERVICE_CONTROL:-}" ] || [ -z "${SERVICE_LOG:-}" ]; then
  echo "soak-bench: run inside tests/service/service-world.sh" >&2
  exit 2
fi

source "$(dirname "${BASH_SOURCE[0]}")/../../tests/support/private-world.sh"
require_private_world soak-bench
log=$(mktemp "${TMPDIR:-/tmp}/lumenbox-soak.XXXXXX")
pid=""
finish() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  : >"$SERVICE_CONTROL"
  rm -f "$log"
}
trap finish EXIT

# The program and every process below it.
tree() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2; seen[NR] = $1 }
    END {
      inside[root] = 1; print root
      changed = 1
      while (changed) {
        changed = 0
        for (i in seen) { p = seen[i]; if (!(p in inside) && (parent[p] in inside)) { inside[p] = 1; print p; changed = 1 } }
      }
    }'
}
pss_kib() {
  local total=0 value
  for p in $(tree "$pid"); do
    value=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${value:-0}))
  done
  echo "$total"
}
fd_count() {
  local total=0 n
  for p in $(tree "$pid"); do
    n=$(ls "/proc/$p/fd" 2>/dev/null | wc -l)
    total=$((total + n))
  done
  echo "$total"
}
cpu_ticks() {
  local total=0 t
  for p in $(tree "$pid"); do
    t=$(sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | awk '{ print $12 + $13 }' || true)
    total=$((total + ${t:-0}))
  done
  echo "$total"
}
count_requests() {  # count_requests PATH [METHOD]
  grep -c "\"method\": \"${2:-GET}\", \"path\": \"$1\"" "$SERVICE_LOG" || true
}

case "$mode" in
  soak)
    minutes=${1:-10} idle_minutes=${2:-2}
    echo "library" >"$SERVICE_CONTROL"
    "$program" >"$log" 2>&1 &
    pid=$!
    echo "soak: $minutes min scrolling through 5,000 images, then $idle_minutes min idle"
    first_pss="" first_fds=""
    for minute in $(seq 1 $((minutes + idle_minutes))); do
      if [ "$minute" -eq $((minutes + 1)) ]; then echo "idle" >>"$SERVICE_CONTROL"; fi
      sleep 60
      kill -0 "$pid" 2>/dev/null || { echo "soak: the program ended" >&2; cat "$log" >&2; exit 1; }
      pss=$(pss_kib) fds=$(fd_count) passes=$(count_requests /library/pass POST)
      phase=scrolling
      [ "$minute" -gt "$minutes" ] && phase=idle
      printf 'minute %2d (%s): PSS %d MiB, fds %d, passes %d\n' "$minute" "$phase" $((pss / 1024)) "$fds" "$passes"
      if [ -z "$first_pss" ] && [ "$passes" -ge 1 ]; then first_pss=$pss first_fds=$fds; fi
    done
    if [ -z "$first_pss" ]; then
      echo "soak: not one pass finished; no growth to tell" >&2
      exit 1
    fi
    awk -v a="$first_pss" -v b="$pss" 'BEGIN { printf "PSS after the first pass %d MiB, at the end %d MiB: %+.1f %% (goal < 5 %%)\n", a / 1024, b / 1024, (b - a) * 100 / a }'
    echo "fds after the first pass $first_fds, at the end $fds: $((fds - first_fds)) (goal 0 or fewer)"
    grep -h '^\[offline\]' "$log" || true
    ;;
  offline)
    seconds=${1:-60}
    echo "start-page-503" >"$SERVICE_CONTROL"
    "$program" >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 200); do
      grep -q '^\[offline\] ' "$log" && break
      sleep 0.1
    done
    grep -q '^\[offline\] ' "$log" || { echo "offline: the offline page never came" >&2; cat "$log" >&2; exit 1; }
    sleep 2  # the page drawn, the first pause begun
    ticks_per_second=$(getconf CLK_TCK)
    requests_before=$(count_requests /photos) ticks_before=$(cpu_ticks)
    sleep "$seconds"
    requests_after=$(count_requests /photos) ticks_after=$(cpu_ticks)
    requests=$((requests_after - requests_before))
    awk -v n="$requests" -v s="$seconds" -v t=$((ticks_after - ticks_before)) -v hz="$ticks_per_second" 'BEGIN {
      printf "offline for %d s: %d requests for the start page (one per %.1f s; goal at least 2 s apart on average)\n", s, n, n ? s / n : s
      printf "CPU time of the process tree: %.2f s (goal under 1 s)\n", t / hz }'
    ;;
  *)
    echo "soak-bench: unknown mode $mode" >&2
    exit 2
    ;;
esac
