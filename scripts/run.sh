#!/usr/bin/env bash
# Sets up, builds the hub optimised and runs it with its defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$(nproc)"
if [ ! -x "$build/kx-app/app" ]; then
  echo "The hub executable is not built yet: only its libraries and their tests exist so far." >&2
  exit 1
fi
exec "$build/kx-app/app" "$@"
