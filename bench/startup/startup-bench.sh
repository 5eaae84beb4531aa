#!/usr/bin/env bash
# Start-up benchmark: Lumenbox against a bare WebKitGTK window and against
# Chromium's app window (what a Linux user would pick instead), all loading
# the service's start page https://www.icloud.com/photos in the hermetic
# service world (tests/service/service-world.sh; run as root). The page
# reports its load event to the service, which logs when the report came: the
# programs need no switch of their own to be measured.
#
# First each signs in once (the page's own renewal, pressed with the pointer):
# Lumenbox keeps the sign-in in its cookie file, the bare window in the
# engine's own cookie store, Chromium in its profile (copied to a fresh
# profile folder for every run). Then, for each run, the cases one after the
# other (interleaved), it prints the time from process start until the
# window is on screen, until anything is drawn in it, until the service receives the request for the start
# page and until the page has loaded, the resident memory once loaded and the
# proportional memory (PSS) of the process tree 5 s after the load (with how
# many processes it summed, and by kind: the main process, the engine's web
# and network processes), both as the kernel counts it and as it would be with
# the tree alone on the machine ("own": other programs sharing the same
# libraries, another helper's engine or a build, take shares of the kernel's
# figure), for
#   lumenbox signed in   (a cookie file to restore)
#   bare signed in       (its cookie store)
#   chromium signed in   (its profile)
#   lumenbox signed out  (no cookie file)
#   bare signed out      (no cookie store)
#   chromium signed out  (an empty profile)
# then the medians with their ranges and the ratios against the goals:
# Lumenbox no slower than the bare window signed in and out, on screen and its
# first paint at most 0.8× the bare window's, at most 0.9× Chromium's signed-in start, PSS within 1.05×.
# Then the observer storm: the page scripts on a page that changes 10,000
# nodes a second (observer_storm.html, in the bare window): their checks per
# second against the frames per second (goal: at most one check a frame).
# Then, both signed in side by side (each round the other one on top), the CPU
# time each process tree (with the engine's web and network processes) uses
# over 300 s of idle after the page has loaded and 10 s of settling, from the
# kernel's nanosecond run-times (goal: Lumenbox no more than the bare window),
# and the writes of the cookie file meanwhile (goal: 0).
#
# With --panel WATCHER (the tests' StatusNotifierWatcher) each run also
# starts Lumenbox while a panel hosts its tray icon (cases *_panel), and each
# idle round is repeated with the panel: the tray's cost, measured in the same
# runs as the cases without (goal: start-up within 10 ms, idle CPU no more).
#
# Chromium comes from `scripts/setup.sh --bench` (the build target runs it);
# without it, or with --no-chromium, its cases are left out.
#
# With --other LUMENBOX2 a second build of the program is measured in the
# same runs, right after the first (cases other_*): an A/B of two builds side
# by side, with the same sign-in.
#
# Other work on the machine moves every figure: the load average is printed
# with the figures, with a warning when it is above 1.5. --cpus LIST (as
# taskset takes it) runs every program measured on those CPUs only.
#
#   startup-bench.sh [--runs N] [--idle-runs N] [--idle-seconds N] [--panel WATCHER]
#                    [--no-chromium] [--cpus LIST] [--other LUMENBOX2] LUMENBOX BARE_WINDOW PROBE
set -euo pipefail

runs=5 idle_runs=2 idle_seconds=300 panel= no_chromium= cpus= other=
while [ $# -gt 0 ]; do
  case "$1" in
    --other) other=$(realpath "$2"); shift 2 ;;
    --no-chromium) no_chromium=1; shift ;;
    --cpus) cpus=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --idle-runs) idle_runs=$2; shift 2 ;;
    --idle-seconds) idle_seconds=$2; shift 2 ;;
    --panel) panel=$(realpath "$2"); shift 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 3 ]; then
  echo "usage: startup-bench.sh [--runs N] [--idle-runs N] [--idle-seconds N] [--panel WATCHER] [--no-chromium] [--cpus LIST] [--other LUMENBOX2] LUMENBOX BARE_WINDOW PROBE" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${LUMENBOX_BENCH_INSIDE:-}" ]; then
  set +e
  "$here/../../tests/service/service-world.sh" env LUMENBOX_BENCH_INSIDE=1 bash "$0" \
    --runs "$runs" --idle-runs "$idle_runs" --idle-seconds "$idle_seconds" ${panel:+--panel "$panel"} \
    ${no_chromium:+--no-chromium} ${cpus:+--cpus "$cpus"} ${other:+--other "$other"} "$(realpath "$1")" "$(realpath "$2")" "$(realpath "$3")"
  status=$?
  if [ "$status" -eq 77 ]; then echo "startup-bench: the service world needs root" >&2; fi
  exit "$status"
fi

source "$here/../../tests/support/private-world.sh"
require_private_world startup-bench
lumenbox=$1 bare=$2 probe=$3
log="$WORLD_DIR/bench.log"
url=https://www.icloud.com/photos
cookie_file="$XDG_DATA_HOME/com.lumenbox.desktop.photos.companion/cookies.json"
kept_cookies="$WORLD_DIR/cookies.kept.json"
bare_store="$WORLD_DIR/bare-cookies.sqlite"
# The programs measured, each on the chosen CPUs if any.
pin=()
[ -z "$cpus" ] || pin=(taskset -c "$cpus")
lumenbox_run=(-- Lumenbox "${pin[@]}" "$lumenbox")
other_run=(-- Lumenbox "${pin[@]}" "$other")
bare_signed_in=(-- "Lumenbox bare window" "${pin[@]}" "$bare" --cookies "$bare_store" "$url")
bare_signed_out=(-- "Lumenbox bare window" "${pin[@]}" "$bare" "$url")

# The machine's load (1 minute), and a warning when it is loaded.
load_note() {
  awk '{ printf "load average %s%s", $1, ($1 > 1.5 ? " (above 1.5: the machine is loaded, figures are noisy)" : "") }' /proc/loadavg
}

# Chromium's app window, with the world's CA in the NSS database of its HOME.
# Its background connections would only be refused here: they are off.
# --test-type keeps the bar that warns of --no-sandbox off the page, which
# would move the page (and the renewal the sign-in presses) down.
chromium=
[ -n "$no_chromium" ] || chromium=$(command -v chromium || true)
chromium_kept="$WORLD_DIR/chromium-signed-in"
chromium_profile="$WORLD_DIR/chromium-profile"
# Its own temporary folder, inside the world's: Chromium leaves files there.
chromium_tmp="$WORLD_DIR/chromium-tmp"
mkdir -p "$chromium_tmp"
chromium_run=(-- "*" "${pin[@]}" env TMPDIR="$chromium_tmp" "$chromium" --no-sandbox --test-type --disable-background-networking --disable-component-update
              --disable-sync --no-first-run --window-size=1280,800 --user-data-dir="$chromium_profile" --app="$url")
if [ -n "$chromium" ]; then
  command -v certutil >/dev/null || { echo "startup-bench: certutil missing (scripts/setup.sh --bench)" >&2; exit 1; }
  mkdir -p "$HOME/.pki/nssdb"
  certutil -N -d "sql:$HOME/.pki/nssdb" --empty-password
  certutil -A -d "sql:$HOME/.pki/nssdb" -n "service world CA" -t "C,," -i "$SERVICE_CA"
else
  echo "startup-bench: no chromium (scripts/setup.sh --bench installs it): its cases are left out" >&2
fi
# A fresh profile folder: a copy of the signed-in one, or empty.
fresh_chromium_profile() {  # fresh_chromium_profile in|out
  rm -rf "$chromium_profile"
  if [ "$1" = in ]; then
    cp -a "$chromium_kept" "$chromium_profile"
    rm -f "$chromium_profile"/Singleton*
  else
    mkdir -p "$chromium_profile"
  fi
}

fail() {
  echo "startup-bench: $*" >&2
  tail -n 20 "$log" >&2 || true
  exit 1
}

panel_pid=
start_panel() {
  "$panel" "$WORLD_DIR/panel.record" --host >>"$log" 2>&1 &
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
if [ -n "$chromium" ]; then
  fresh_chromium_profile out
  "$probe" --sign-in "$log" "${chromium_run[@]}" >/dev/null || fail "Chromium's first sign-in failed"
  rm -rf "$chromium_kept"
  cp -a "$chromium_profile" "$chromium_kept"
fi

fields() { sed -E 's/[a-z_]+=//g'; }
declare -A mapped painted requested loaded rss pss procs pss_main pss_web pss_network own own_main own_web own_network
measure() {  # measure CASE RUN PROBE_ARGS...
  local case=$1 i=$2 line
  shift 2
  line=$("$probe" "$log" "$@" | fields) || true
  read -r mapped[$case,$i] requested[$case,$i] loaded[$case,$i] rss[$case,$i] _ _ pss[$case,$i] painted[$case,$i] \
    procs[$case,$i] pss_main[$case,$i] pss_web[$case,$i] pss_network[$case,$i] \
    own[$case,$i] own_main[$case,$i] own_web[$case,$i] own_network[$case,$i] \
    <<<"${line:--1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1}"
}

cases=(lumenbox_in bare_in lumenbox_out bare_out)
[ -z "$other" ] || cases+=(other_in other_out)
[ -z "$chromium" ] || cases+=(chromium_in chromium_out)
[ -z "$panel" ] || cases+=(lumenbox_in_panel lumenbox_out_panel)
printf '%-4s %-18s %10s %11s %13s %10s %10s %10s %5s %10s %s\n' run case mapped_ms painted_ms requested_ms loaded_ms rss_kib pss_kib procs own_kib load
for i in $(seq 1 "$runs"); do
  cp "$kept_cookies" "$cookie_file"
  measure lumenbox_in "$i" "${lumenbox_run[@]}"
  if [ -n "$other" ]; then
    cp "$kept_cookies" "$cookie_file"
    measure other_in "$i" "${other_run[@]}"
  fi
  measure bare_in "$i" "${bare_signed_in[@]}"
  if [ -n "$chromium" ]; then
    fresh_chromium_profile in
    measure chromium_in "$i" "${chromium_run[@]}"
  fi
  rm -f "$cookie_file"
  measure lumenbox_out "$i" "${lumenbox_run[@]}"
  if [ -n "$other" ]; then
    rm -f "$cookie_file"
    measure other_out "$i" "${other_run[@]}"
  fi
  measure bare_out "$i" "${bare_signed_out[@]}"
  if [ -n "$chromium" ]; then
    fresh_chromium_profile out
    measure chromium_out "$i" "${chromium_run[@]}"
  fi
  if [ -n "$panel" ]; then
    start_panel
    cp "$kept_cookies" "$cookie_file"
    measure lumenbox_in_panel "$i" "${lumenbox_run[@]}"
    rm -f "$cookie_file"
    measure lumenbox_out_panel "$i" "${lumenbox_run[@]}"
    stop_panel
  fi
  for c in "${cases[@]}"; do
    printf '%-4s %-18s %10s %11s %13s %10s %10s %10s %5s %10s %s\n' "$i" "$c" "${mapped[$c,$i]}" "${painted[$c,$i]}" \
      "${requested[$c,$i]}" "${loaded[$c,$i]}" "${rss[$c,$i]}" "${pss[$c,$i]}" "${procs[$c,$i]}" "${own[$c,$i]}" "$(load_note)"
  done
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() {  # column ARRAY CASE: the values of all runs
  local -n values=$1
  local i
  for i in $(seq 1 "$runs"); do echo "${values[$2,$i]}"; done
}

range() { printf '%s\n' "$@" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }
cell() {  # cell ARRAY CASE: "median (min-max)"
  local values
  values=$(column "$1" "$2")
  printf '%s (%s)' "$(median $values)" "$(range $values)"
}

echo
echo "medians (min-max) of $runs runs; $(load_note)${cpus:+; programs on CPUs $cpus}"
printf '%-19s %16s %16s %16s %16s %22s %22s\n' case mapped_ms painted_ms requested_ms loaded_ms rss_kib pss_kib
declare -A median_loaded median_mapped median_painted median_pss median_own
for c in "${cases[@]}"; do
  median_loaded[$c]=$(median $(column loaded "$c"))
  median_mapped[$c]=$(median $(column mapped "$c"))
  median_painted[$c]=$(median $(column painted "$c"))
  median_pss[$c]=$(median $(column pss "$c"))
  median_own[$c]=$(median $(column own "$c"))
  printf '%-19s %16s %16s %16s %16s %22s %22s\n' "$c" "$(cell mapped "$c")" "$(cell painted "$c")" \
    "$(cell requested "$c")" "$(cell loaded "$c")" "$(cell rss "$c")" "$(cell pss "$c")"
done
echo
echo "memory of the tree 5 s after load, KiB, medians (min-max): the processes summed, the kernel's PSS and the"
echo "tree's own (its PSS with nothing else on the machine sharing its pages), in total and by process"
echo "(processes of other kinds, a sandbox's launcher or another browser's, count in the total only)"
printf '%-19s %9s %22s %22s %22s %22s\n' case processes pss_kib pss_main_kib pss_web_kib pss_network_kib
for c in "${cases[@]}"; do
  printf '%-19s %9s %22s %22s %22s %22s\n' "$c" "$(cell procs "$c")" "$(cell pss "$c")" "$(cell pss_main "$c")" \
    "$(cell pss_web "$c")" "$(cell pss_network "$c")"
done
printf '%-19s %9s %22s %22s %22s %22s\n' case processes own_kib own_main_kib own_web_kib own_network_kib
for c in "${cases[@]}"; do
  printf '%-19s %9s %22s %22s %22s %22s\n' "$c" "$(cell procs "$c")" "$(cell own "$c")" "$(cell own_main "$c")" \
    "$(cell own_web "$c")" "$(cell own_network "$c")"
done

ratio() {  # ratio LABEL MINE THEIRS GOAL
  awk -v label="$1" -v a="$2" -v b="$3" -v goal="$4" 'BEGIN {
    if (a <= 0 || b <= 0) { printf "%-58s      n/a (%s vs %s)\n", label, a, b; exit }
    r = a / b
    printf "%-58s %6.2fx  %6s vs %6s  goal <= %.2fx  %s\n", label, r, a, b, goal, (r <= goal ? "met" : "NOT met")
  }'
}
echo
echo "ratios of the medians, this run (lumenbox vs the other); $(load_note)"
ratio "start page loaded, signed in, vs bare window" "${median_loaded[lumenbox_in]}" "${median_loaded[bare_in]}" 1.00
ratio "start page loaded, signed out, vs bare window" "${median_loaded[lumenbox_out]}" "${median_loaded[bare_out]}" 1.00
ratio "window on screen, signed in, vs bare" "${median_mapped[lumenbox_in]}" "${median_mapped[bare_in]}" 0.80
ratio "window on screen, signed out, vs bare" "${median_mapped[lumenbox_out]}" "${median_mapped[bare_out]}" 0.80
ratio "start -> first paint of the window, signed in, vs bare" "${median_painted[lumenbox_in]}" "${median_painted[bare_in]}" 0.80
ratio "start -> first paint of the window, signed out, vs bare" "${median_painted[lumenbox_out]}" "${median_painted[bare_out]}" 0.80
ratio "PSS of the tree 5 s after load, signed in, vs bare" "${median_pss[lumenbox_in]}" "${median_pss[bare_in]}" 1.05
ratio "PSS of the tree 5 s after load, signed out, vs bare" "${median_pss[lumenbox_out]}" "${median_pss[bare_out]}" 1.05
ratio "own PSS of the tree (alone), signed in, vs bare" "${median_own[lumenbox_in]}" "${median_own[bare_in]}" 1.05
ratio "own PSS of the tree (alone), signed out, vs bare" "${median_own[lumenbox_out]}" "${median_own[bare_out]}" 1.05
if [ -n "$chromium" ]; then
  ratio "start page loaded, signed in, vs chromium --app" "${median_loaded[lumenbox_in]}" "${median_loaded[chromium_in]}" 0.90
  ratio "start page loaded, signed out, vs chromium --app" "${median_loaded[lumenbox_out]}" "${median_loaded[chromium_out]}" 1.00
  ratio "window on screen, signed in, vs chromium --app" "${median_mapped[lumenbox_in]}" "${median_mapped[chromium_in]}" 1.00
fi

if [ -n "$other" ]; then
  for state in in out; do
    ratio "other build vs this one, signed $state: on screen" "${median_mapped[other_$state]}" "${median_mapped[lumenbox_$state]}" 1.00
    ratio "other build vs this one, signed $state: first paint" "${median_painted[other_$state]}" "${median_painted[lumenbox_$state]}" 1.00
    ratio "other build vs this one, signed $state: page loaded" "${median_loaded[other_$state]}" "${median_loaded[lumenbox_$state]}" 1.00
    ratio "other build vs this one, signed $state: PSS" "${median_pss[other_$state]}" "${median_pss[lumenbox_$state]}" 1.00
    ratio "other build vs this one, signed $state: own PSS" "${median_own[other_$state]}" "${median_own[lumenbox_$state]}" 1.00
  done
fi

if [ -n "$panel" ]; then
  for state in in out; do
    awk -v s="$state" -v mp="${median_mapped[lumenbox_${state}_panel]}" -v m="${median_mapped[lumenbox_$state]}" \
        -v lp="${median_loaded[lumenbox_${state}_panel]}" -v l="${median_loaded[lumenbox_$state]}" 'BEGIN {
      printf "tray in a panel, signed %s: on screen %+d ms, start page loaded %+d ms (goal within 10 ms)\n", s, mp - m, lp - l
    }'
  done
fi

# The observer storm, in the bare window: the page puts its rates in its title.
echo
storm_out="$WORLD_DIR/storm.out"
"$bare" --print-title "$here/observer_storm.html" >"$storm_out" 2>>"$log" &
storm_pid=$!
for _ in $(seq 300); do
  grep -q checks_per_s "$storm_out" && break
  sleep 0.1
done
kill "$storm_pid" 2>/dev/null && wait "$storm_pid" 2>/dev/null || true
storm=$(grep -m1 checks_per_s "$storm_out" || true)
if [ -n "$storm" ]; then
  read -r checks frames changes observers <<<"$(echo "$storm" | fields)"
  awk -v c="$checks" -v f="$frames" -v n="$changes" -v o="$observers" 'BEGIN {
    per = (o > 0 && f > 0) ? c / o / f : -1
    printf "observer storm (%d node changes/s): %d checks/s by %d page-script observers at %d frames/s: %.2f per observer and frame (goal <= 1: %s)\n",
           n, c, o, f, per, (per >= 0 && per <= 1.0 ? "met" : "NOT met")
  }'
else
  echo "observer storm: the page reported nothing"
fi

[ "$idle_runs" -gt 0 ] || exit 0
echo
idle_round() {  # idle_round J: sets l_cpu, b_cpu, l_writes
  local result
  cp "$kept_cookies" "$cookie_file"
  if [ $(($1 % 2)) -eq 1 ]; then
    result=$("$probe" --idle "$idle_seconds" --watch "$cookie_file" "$log" "${lumenbox_run[@]}" \
               "${bare_signed_in[@]}" | fields) || true
    read -r _ _ _ _ l_cpu l_writes _ _ _ _ _ _ _ _ _ _ _ _ _ _ b_cpu _ <<<"$(echo $result)"
  else
    result=$("$probe" --idle "$idle_seconds" --watch "$cookie_file" "$log" "${bare_signed_in[@]}" \
               "${lumenbox_run[@]}" | fields) || true
    read -r _ _ _ _ b_cpu _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ l_cpu l_writes _ <<<"$(echo $result)"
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
  printf "median CPU over %d s idle (nanosecond run-times): lumenbox %d ms, bare %d ms, ratio %.2f (goal <= 1.00); cookie-file writes %d (goal 0)\n",
         s, l, b, (b > 0 ? l / b : 0), w
}'
echo "($(load_note))"
if [ -n "$panel" ]; then
  echo "median CPU over $idle_seconds s idle with the tray in a panel: lumenbox $(median "${cpu_panel[@]}") ms (goal: no more than $ml ms)"
fi
if grep -q . "$log" 2>/dev/null; then
  echo
  echo "(the programs' standard error is in the world's bench.log; last lines:)"
  tail -n 5 "$log"
fi
