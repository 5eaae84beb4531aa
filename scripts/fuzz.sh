#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs one for a given time.
#   scripts/fuzz.sh cookie_file_fuzz|settings_fuzz|navigation_fuzz|feed_fuzz|minisign_fuzz [seconds=120]
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?"usage: $0 cookie_file_fuzz|settings_fuzz|navigation_fuzz|feed_fuzz|minisign_fuzz [seconds]"}
seconds=${2:-120}

bash scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DLUMENBOX_FUZZ=ON -DLUMENBOX_GUI=OFF \
  -DLUMENBOX_TESTS=OFF >/dev/null
cmake --build build-fuzz --target "$target"
corpus=build-fuzz/corpus/$target
mkdir -p "$corpus"
exec "build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus"
