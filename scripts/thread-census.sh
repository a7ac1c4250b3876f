#!/usr/bin/env bash
# Which test files start threads. Runs every test executable of an AddressSanitizer build (the test
# command's build/test, built) with pthread_create wrapped, so every test that starts a thread is
# seen, and holds the files of those tests against the THREADED lists that the ThreadSanitizer build
# compiles (kx_tests in cmake/KxTargets.cmake). Exits 1 when a file of an executable that has such a
# list starts threads and is missing from it; executables without a list are only reported.
#
#   scripts/thread-census.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/test}"
listed="$build/threaded_test_sources.txt"
if [ ! -f "$listed" ]; then
  echo "no $listed: build the tests first (./scripts/test.sh)" >&2
  exit 2
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Marks each thread start on standard output, where GoogleTest has flushed the running test's name.
cat > "$work/mark.c" <<'SHIM'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static create_fn next;
  if (!next) next = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
  static const char mark[] = "@@thread-started\n";
  (void)!write(1, mark, sizeof mark - 1);
  return next(thread, attr, start, arg);
}
SHIM
cc -shared -fPIC -O1 "$work/mark.c" -o "$work/mark.so" -ldl

# The file that defines a GoogleTest suite.
suite_file() {
  git grep -lE "^(TEST|TEST_F|TEST_P|TYPED_TEST)\($1," -- '*.cpp' | head -1
}

missing=0
while IFS= read -r executable; do
  target="$(basename "$executable")"
  ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 LD_PRELOAD="$work/mark.so" \
    "$executable" > "$work/out" 2>&1 || true
  suites="$(awk '/^\[ RUN/ { test = $4 } /^@@thread-started/ { split(test, name, "."); print name[1] }' \
    "$work/out" | sort -u)"
  [ -n "$suites" ] || continue
  has_list=0
  grep -q "^$target " "$listed" && has_list=1
  for file in $(for suite in $suites; do suite_file "$suite"; done | sort -u); do
    if grep -qxF "$target $file" "$listed"; then
      echo "$target: $file starts threads (under ThreadSanitizer)"
    elif [ "$has_list" -eq 1 ]; then
      echo "$target: $file starts threads but is missing from its THREADED list"
      missing=1
    else
      echo "$target: $file starts threads (the executable is not built under ThreadSanitizer)"
    fi
  done
done < <(find "$build" -name '*_tests' -type f -perm -u+x ! -path '*/blackbox/*' | sort)
exit "$missing"
