#!/usr/bin/env bash
# Replaces the clock readings of saved orvo-core responses (generated_at,
# refreshed_at and the section_timestamps values, the time of the request) by
# the text "<clock>", so that responses of two runs compare byte for byte.
# Usage: bench/normalise_clock_readings.sh DIR   (the files DIR/*.json, as
# ORVO_BENCH_SAVE_DIR=DIR writes them; the copies go to DIR/normalised/)
set -euo pipefail
dir="$1"
mkdir -p "$dir/normalised"
for file in "$dir"/*.json; do
  sed -E \
    -e 's/"(generated_at|refreshed_at)":"[^"]*"/"\1":"<clock>"/g' \
    -e ':again' \
    -e 's/("section_timestamps":\{[^}]*"[a-z_]+":)"[0-9][^"]*"/\1"<clock>"/' \
    -e 't again' \
    "$file" > "$dir/normalised/$(basename "$file")"
done
