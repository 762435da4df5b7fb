#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
seconds=${1:-20}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVO_FUZZ=ON -DORVO_TESTS=OFF -DORVO_BENCH=OFF
cmake --build build-fuzz --parallel "$(nproc)"
status=0
for target in build-fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="build-fuzz/corpus-$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$name"
  echo "fuzzing $name for ${seconds}s"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=0 "${args[@]}" \
      > "build-fuzz/$name.log" 2>&1; then
    echo "fuzz target $name failed:"; tail -40 "build-fuzz/$name.log"; status=1
  fi
done
exit $status
