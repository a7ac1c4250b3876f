#!/usr/bin/env bash
# Sets up, builds every library with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test;
# then builds the tests of the libraries that share state between threads with ThreadSanitizer
# (the list is KX_THREAD_SANITIZED_TESTS in CMakeLists.txt) and runs those.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs="$(nproc)"

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=address \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKX_BUILD_TESTS=ON -DKX_BUILD_BENCHMARKS=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300

# ThreadSanitizer needs its fixed shadow-memory layout. Kernels that randomise mmap addresses with
# more bits than the sanitizer of GCC 12 expects make it fail at start-up, so first check with a
# small program, then with address randomisation turned off for the test processes alone
# (setarch -R), and as root, as a last resort, with vm.mmap_rnd_bits lowered for this run.
tsan_build=build/tsan
mkdir -p "$tsan_build"
probe="$tsan_build/tsan-probe"
cat > "$probe.cpp" <<'EOF'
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
EOF
if ! "${CXX:-c++}" -std=c++20 -pthread -fsanitize=thread "$probe.cpp" -o "$probe" 2>/dev/null; then
  echo "ThreadSanitizer: the compiler cannot build with -fsanitize=thread; skipping the ThreadSanitizer tests." >&2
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
  trap 'echo "$saved_rnd_bits" > "$rnd_bits" 2>/dev/null || true' EXIT
  echo 28 > "$rnd_bits" 2>/dev/null || true
  if ! tsan_runs; then
    echo "ThreadSanitizer cannot run on this machine (kernel $(uname -r)); skipping the ThreadSanitizer tests." >&2
    exit 0
  fi
  echo "ThreadSanitizer: vm.mmap_rnd_bits lowered from $saved_rnd_bits to 28 until the tests end."
else
  echo "ThreadSanitizer cannot run on this machine (kernel $(uname -r)); skipping the ThreadSanitizer tests." >&2
  exit 0
fi

cmake -S . -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=thread \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKX_BUILD_TESTS=ON -DKX_BUILD_BENCHMARKS=OFF
cmake --build "$tsan_build" --target kx_thread_sanitized_tests -j "$jobs"
"${runner[@]}" ctest --test-dir "$tsan_build" --output-on-failure -j "$jobs" --timeout 600
