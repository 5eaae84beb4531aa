#!/usr/bin/env bash
# Start-up benchmark: Lumenbox against a bare WebKitGTK window showing the same
# loading page, in a private desktop. For each run it prints the time from
# process start to the window's first paint (the page colour shows) and to the
# page's load finished (its text is drawn); then the medians, the ratio
# lumenbox/bare (goal: at most 1.15) and the resident memory 3 s after start.
# The time until the window is mapped is printed as well, for orientation.
#
#   startup-bench.sh [--runs N] LUMENBOX BARE_WINDOW PROBE
set -euo pipefail

runs=7
if [ "${1:-}" = "--runs" ]; then runs=$2; shift 2; fi
if [ $# -ne 3 ]; then
  echo "usage: startup-bench.sh [--runs N] LUMENBOX BARE_WINDOW PROBE" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
world="$here/../../tests/desktop/world.sh"

if [ -z "${LUMENBOX_BENCH_INSIDE:-}" ]; then
  export LUMENBOX_BENCH_INSIDE=1
  exec "$world" env LUMENBOX_BENCH_INSIDE=1 bash "$0" --runs "$runs" \
    "$(realpath "$1")" "$(realpath "$2")" "$(realpath "$3")"
fi

lumenbox=$1 bare=$2 probe=$3
log="$WORLD_DIR/bench.log"

# One measurement: "mapped first_paint load_finished rss" or nothing.
measure() {
  local title=$1
  shift
  "$probe" "$title" "$log" "$@" | sed -E 's/[a-z_]+=//g'
}

declare -A mapped paint load rss
run_pair() {
  local i=$1 line
  line=$(measure Lumenbox "$lumenbox") || true
  read -r mapped[lumenbox,$i] paint[lumenbox,$i] load[lumenbox,$i] rss[lumenbox,$i] <<<"${line:--1 -1 -1 -1}"
  line=$(measure "Lumenbox bare window" "$bare") || true
  read -r mapped[bare,$i] paint[bare,$i] load[bare,$i] rss[bare,$i] <<<"${line:--1 -1 -1 -1}"
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A first pair warms the disk cache and the engine's data folders.
run_pair 0
printf '%-4s %-9s %10s %16s %18s %12s\n' run program mapped_ms first_paint_ms load_finished_ms rss_kib
for i in $(seq 1 "$runs"); do
  run_pair "$i"
  for p in lumenbox bare; do
    printf '%-4s %-9s %10s %16s %18s %12s\n' "$i" "$p" "${mapped[$p,$i]}" "${paint[$p,$i]}" "${load[$p,$i]}" "${rss[$p,$i]}"
  done
done

echo
for p in lumenbox bare; do
  values_mapped=() values_paint=() values_load=() values_rss=()
  for i in $(seq 1 "$runs"); do
    values_mapped+=("${mapped[$p,$i]}") values_paint+=("${paint[$p,$i]}") values_load+=("${load[$p,$i]}") values_rss+=("${rss[$p,$i]}")
  done
  declare "median_mapped_$p=$(median "${values_mapped[@]}")"
  declare "median_paint_$p=$(median "${values_paint[@]}")"
  declare "median_load_$p=$(median "${values_load[@]}")"
  declare "median_rss_$p=$(median "${values_rss[@]}")"
done
printf '%-9s %10s %16s %18s %12s\n' median mapped_ms first_paint_ms load_finished_ms rss_kib
printf '%-9s %10s %16s %18s %12s\n' lumenbox "$median_mapped_lumenbox" "$median_paint_lumenbox" \
  "$median_load_lumenbox" "$median_rss_lumenbox"
printf '%-9s %10s %16s %18s %12s\n' bare "$median_mapped_bare" "$median_paint_bare" "$median_load_bare" \
  "$median_rss_bare"
awk -v pl="$median_paint_lumenbox" -v pb="$median_paint_bare" \
    -v ll="$median_load_lumenbox" -v lb="$median_load_bare" 'BEGIN {
  printf "ratio lumenbox/bare: first paint %.2f, load finished %.2f (goal <= 1.15)\n",
         (pb > 0 ? pl / pb : 0), (lb > 0 ? ll / lb : 0)
}'
if grep -q . "$log" 2>/dev/null; then
  echo
  echo "(the programs' standard error is in the world's bench.log; last lines:)"
  tail -n 5 "$log"
fi
