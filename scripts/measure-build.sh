#!/usr/bin/env bash
# Measures the README's test command as CI meets it: a fresh clone of HEAD, two cores
# (taskset -c 0,1, so nproc and -j say 2), then prints the stage times the test command reports
# and the slowest translation units of its build.
#
#   scripts/measure-build.sh cold   compiler cache off: everything is compiled
#   scripts/measure-build.sh warm   a second clone in another folder, sharing the compiler cache
#                                   with the first (as CI's clone after a session's build)
#
# Output goes to <work>/measure-<mode>.log; <work> is $KX_MEASURE_DIR or /tmp/kx-measure.
set -euo pipefail
mode="${1:?cold or warm}"
repo="$(cd "$(dirname "$0")/.." && pwd)"
work="${KX_MEASURE_DIR:-/tmp/kx-measure}"
cores="${KX_MEASURE_CORES:-0,1}"
mkdir -p "$work"

run_clone() {  # <folder> [env...]
  local dir="$1"
  shift
  rm -rf "$dir"
  git clone -q "$repo" "$dir"
  (cd "$dir" && env "$@" taskset -c "$cores" ./scripts/test.sh) > "$work/measure-$mode.log" 2>&1 || {
    tail -40 "$work/measure-$mode.log"
    echo "the test command failed; see $work/measure-$mode.log" >&2
    exit 1
  }
}

slowest() {  # <ninja build folder>
  echo "== 20 slowest steps of $1 (wall s)"
  awk -F'\t' 'NR > 1 { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' "$1/.ninja_log" | sort -rn | head -20
}

case "$mode" in
  cold)
    run_clone "$work/cold" CCACHE_DISABLE=1
    clone="$work/cold"
    ;;
  warm)
    export CCACHE_DIR="$work/ccache"
    rm -rf "$CCACHE_DIR"
    run_clone "$work/warm-first" CCACHE_DIR="$CCACHE_DIR"
    run_clone "$work/warm-second" CCACHE_DIR="$CCACHE_DIR"
    CCACHE_DIR="$CCACHE_DIR" ccache -s | sed -n '1,8p'
    clone="$work/warm-second"
    ;;
  *)
    echo "mode: cold or warm" >&2
    exit 2
    ;;
esac

sed -n '/^== stage wall times/,$p' "$work/measure-$mode.log"
slowest "$clone/build/test"
[ -f "$clone/build/tsan/.ninja_log" ] && slowest "$clone/build/tsan"
