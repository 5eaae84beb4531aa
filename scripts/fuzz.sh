#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs one for a given time; further
# arguments go to libFuzzer (for example -runs=10000000 for a count of inputs).
#   scripts/fuzz.sh cookie_file_fuzz|settings_fuzz|navigation_fuzz|feed_fuzz|minisign_fuzz [seconds=120] [libFuzzer flags]
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?"usage: $0 cookie_file_fuzz|settings_fuzz|navigation_fuzz|feed_fuzz|minisign_fuzz [seconds]"}
seconds=${2:-120}
shift $(( $# < 2 ? $# : 2 ))

bash scripts/setup.sh
# Optimised as well as sanitized: unoptimised, the targets ran a hundred times slower.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DLUMENBOX_FUZZ=ON -DLUMENBOX_GUI=OFF \
  -DLUMENBOX_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target "$target"
corpus=build-fuzz/corpus/$target
mkdir -p "$corpus"
exec "build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "$@" "$corpus"
