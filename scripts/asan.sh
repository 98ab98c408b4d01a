#!/usr/bin/env bash
# Builds every test program with AddressSanitizer and UndefinedBehaviorSanitizer in ./build-asan
# and runs the tests under the virtual X server; a memory error or undefined behaviour fails the
# test that causes it. Slower than the normal build and tests.
#   scripts/asan.sh                 build and run every test
#   scripts/asan.sh -R Properties   extra arguments go to ctest
# KELVORA_JOBS sets the build and test parallelism (default: the number of cores).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$top/build-asan"
jobs="${KELVORA_JOBS:-$(nproc 2>/dev/null || echo 2)}"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVORA_STRICT_COMPILATION=ON \
    -DKELVORA_ADDRESS_SANITIZER=ON -DKELVORA_BUILD_BENCHMARKS=OFF >/dev/null
fi
start=$SECONDS
cmake --build "$build" -j "$jobs"
echo "asan build: $((SECONDS - start)) s" >&2

# Leak checking is off: the graphics driver's allocations are reported from libraries it has
# unloaded by then ("<unknown module>"), which no suppression can name. Memory errors and
# undefined behaviour stop the test that causes them.
export ASAN_OPTIONS="detect_leaks=0 halt_on_error=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"

start=$SECONDS
status=0
cd "$build"
# The file-size-limit tests save from a child forked off a process with running threads; under
# the sanitizer that child can wait forever on an allocator lock another thread held at the fork,
# so they are left out here (they run in the normal build). Any other test that hangs fails
# after five minutes instead of holding up the run.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure --timeout 300 -j "$jobs" \
  -E 'SizeLimitedWrite|SizeLimitEndsTheSave' "$@" || status=1
echo "asan tests: $((SECONDS - start)) s" >&2
exit $status
