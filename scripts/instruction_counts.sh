#!/usr/bin/env bash
# Instructions per operation, as callgrind counts them: each operation of kx_opcount runs at two
# lengths and the difference of the totals is divided by the difference of the lengths, so start-up
# and set-up cancel out. Builds an optimised kx_opcount in build/release-bench first.
#
#   scripts/instruction_counts.sh [operation ...]     (default: every operation)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release-bench
short=2000
long=4000
if [ $# -eq 0 ]; then set -- json-read json-write codec bus-frame bus-recordable; fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target kx_opcount >/dev/null
program="$build/kx-core/kx-events/kx_opcount"

total() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$program" "$1" "$2" 2>&1 |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

for operation in "$@"; do
  a=$(total "$operation" "$short")
  b=$(total "$operation" "$long")
  echo "$operation: $(( (b - a) / (long - short) )) instructions per operation"
done
