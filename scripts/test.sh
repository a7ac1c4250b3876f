#!/usr/bin/env bash
# Sets up, builds every library with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test;
# then builds with ThreadSanitizer the test files whose tests start threads (each folder names them:
# THREADED_TESTS in its CMakeLists.txt) and runs those. Prints the wall time of each stage at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="$(nproc)"

stage_names=()
stage_seconds=()
stage_start=0
begin_stage() {
  stage_start=$SECONDS
  echo "== $1"
  stage_names+=("$1")
}
end_stage() { stage_seconds+=($((SECONDS - stage_start))); }
report_stages() {
  echo "== stage wall times (s), $jobs jobs"
  local i
  for i in "${!stage_seconds[@]}"; do printf '%6d  %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}"; done
  printf '%6d  total\n' "$SECONDS"
}
trap report_stages EXIT

begin_stage "set-up"
./scripts/setup.sh
end_stage

# The compiler cache is shared by every clone on this machine: paths under the clone's root are
# hashed relative to it, and debug information names files relative to the build folder, so a
# fresh clone in another folder (CI after a session) reuses what an earlier build compiled.
source scripts/ccache-env.sh "$root"

debug_flags="-O0 -g1"
# A reused build folder takes the batch sizes of today's CMakeLists, not those it was configured
# with, so that it compiles (and stores in the cache) the same translation units as a fresh clone.
batch_defaults=(-U "KX_UNITY_BATCH_*")

# A precompiled header is built by compiling its header with -include of itself, so GCC picks up the
# one an earlier build left beside it and the compiler cache hashes that old file into the new one's
# key: what a reused build folder stored could never be found by a fresh clone (CI after a session).
# Without the old file the key is the one every fresh clone computes; the units then check against
# the new header through the cache.
drop_stale_pch() { rm -f "$1"/CMakeFiles/kx_pch_*.dir/cmake_pch.hxx.gch; }

begin_stage "AddressSanitizer+UndefinedBehaviorSanitizer build"
build=build/test
cmake -S . -B "$build" -G Ninja "${batch_defaults[@]}" -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=address \
  -DCMAKE_CXX_FLAGS_DEBUG="$debug_flags" -DKX_BUILD_TESTS=ON -DKX_BUILD_BENCHMARKS=ON >/dev/null
drop_stale_pch "$build"
cmake --build "$build" -j "$jobs"
end_stage

begin_stage "AddressSanitizer+UndefinedBehaviorSanitizer tests"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
end_stage

# ThreadSanitizer needs its fixed shadow-memory layout. Kernels that randomise mmap addresses with
# more bits than the sanitizer of GCC 12 expects make it fail at start-up, so first check with a
# small program, then with address randomisation turned off for the test processes alone
# (setarch -R), and as root, as a last resort, with vm.mmap_rnd_bits lowered for this run.
begin_stage "ThreadSanitizer probe"
tsan_build=build/tsan
mkdir -p "$tsan_build"
probe="$tsan_build/tsan-probe"
cat > "$probe.cpp" <<'PROBE'
#include <mutex>
#include <thread>
int main() {
  std::mutex m;
  int n = 0;
  std::thread t([&] { std::lock_guard l(m); ++n; });
  { std::lock_guard l(m); ++n; }
  t.join();
  return n == 2 ? 0 : 1;
}
PROBE
if ! "${CXX:-c++}" -std=c++20 -pthread -fsanitize=thread "$probe.cpp" -o "$probe" 2>/dev/null; then
  echo "ThreadSanitizer: the compiler cannot build with -fsanitize=thread; skipping the ThreadSanitizer tests." >&2
  end_stage
  exit 0
fi
tsan_runs() { timeout 60 "$@" "$probe" >/dev/null 2>&1; }
runner=()
rnd_bits=/proc/sys/vm/mmap_rnd_bits
if tsan_runs; then
  :
elif tsan_runs setarch "$(uname -m)" -R; then
  runner=(setarch "$(uname -m)" -R)
  echo "ThreadSanitizer: running its tests with address randomisation off (setarch -R)."
elif [ "$(id -u)" -eq 0 ] && [ -w "$rnd_bits" ] && [ "$(cat "$rnd_bits")" -gt 28 ]; then
  saved_rnd_bits="$(cat "$rnd_bits")"
  trap 'echo "$saved_rnd_bits" > "$rnd_bits" 2>/dev/null || true; report_stages' EXIT
  echo 28 > "$rnd_bits" 2>/dev/null || true
  if ! tsan_runs; then
    echo "ThreadSanitizer cannot run on this machine (kernel $(uname -r)); skipping the ThreadSanitizer tests." >&2
    end_stage
    exit 0
  fi
  echo "ThreadSanitizer: vm.mmap_rnd_bits lowered from $saved_rnd_bits to 28 until the tests end."
else
  echo "ThreadSanitizer cannot run on this machine (kernel $(uname -r)); skipping the ThreadSanitizer tests." >&2
  end_stage
  exit 0
fi
end_stage

begin_stage "ThreadSanitizer build"
cmake -S . -B "$tsan_build" -G Ninja "${batch_defaults[@]}" -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=thread \
  -DCMAKE_CXX_FLAGS_DEBUG="$debug_flags" -DKX_BUILD_TESTS=ON -DKX_BUILD_BENCHMARKS=OFF >/dev/null
drop_stale_pch "$tsan_build"
cmake --build "$tsan_build" --target kx_thread_sanitized_tests -j "$jobs"
end_stage

begin_stage "ThreadSanitizer tests"
"${runner[@]}" ctest --test-dir "$tsan_build" --output-on-failure -j "$jobs" --timeout 600
end_stage
