#!/usr/bin/env bash
# Sets everything up, builds orvo-core and runs it on this terminal's stdin/stdout.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build build --parallel "$(nproc)" --target orvo-core >&2
exec ./build/orvo-core
