#!/usr/bin/env bash
# CPU time of a large download (2 GiB by default) over loopback, through the
# real engine and the program's download handler, with its progress updates
# and without them, each run in a private desktop (tests/desktop/world.sh).
# Prints one line per run and the means.
#
#   download-cpu.sh BUILD_DIR [GIB] [RUNS]
set -euo pipefail
build=${1:?usage: download-cpu.sh BUILD_DIR [GIB] [RUNS]}
gib=${2:-2}
runs=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bench="$build/bench/downloads/lumenbox_download_cpu"
[ -x "$bench" ] || { echo "download-cpu: build the target lumenbox_download_cpu first" >&2; exit 2; }

served=$(mktemp -d "${TMPDIR:-/tmp}/lumenbox-download-cpu.XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$served"
}
trap cleanup EXIT
# A sparse file: read as zeros, costs no disk on the serving side.
truncate -s "${gib}G" "$served/big.bin"
python3 -u "$here/file_server.py" "$served" >"$served/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q "^port" "$served/server.log" 2>/dev/null && break
  sleep 0.05
done
port=$(sed -n 's/^port \([0-9]*\).*/\1/p' "$served/server.log" | head -n1)
[ -n "$port" ] || { echo "download-cpu: the file server did not start" >&2; exit 2; }
url="http://127.0.0.1:$port/big.bin"

results="$served/results"
for run in $(seq "$runs"); do
  for mode in quiet progress; do
    "$root/tests/desktop/world.sh" "$bench" "$mode" "$url" 2>>"$served/bench.log" | tee -a "$results"
  done
done
awk -v gib="$gib" '
  { split($2, ui, "="); split($3, engine, "="); split($4, wall, "=");
    n[$1]++; u[$1] += ui[2]; e[$1] += engine[2]; w[$1] += wall[2] }
  END { for (mode in n)
          printf "mean %-8s %s GiB: ui_cpu_s=%.2f engine_cpu_s=%.2f wall_s=%.2f (%d runs)\n",
                 mode, gib, u[mode] / n[mode], e[mode] / n[mode], w[mode] / n[mode], n[mode] }' "$results" | sort
