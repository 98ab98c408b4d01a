#!/usr/bin/env bash
# Builds the library tests (common, vtkExtensionLib, remesh, reconstruction, scene) with
# ThreadSanitizer in ./build-tsan and runs them; any data race fails the run. Slow: the instrumented
# build takes far longer than the normal one and the tests run several times slower.
#   scripts/tsan.sh                 build and run every library test
#   scripts/tsan.sh -R Projector    extra arguments go to ctest
# KELVORA_JOBS sets the build and test parallelism (default: the number of cores).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$top/build-tsan"
jobs="${KELVORA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
suites=(common vtkExtensionLib remesh reconstruction scene)

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVORA_STRICT_COMPILATION=ON \
    -DKELVORA_THREAD_SANITIZER=ON -DKELVORA_BUILD_BENCHMARKS=OFF >/dev/null
fi
targets=()
for suite in "${suites[@]}"; do
  targets+=("${suite}Tests")
done
start=$SECONDS
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
echo "tsan build: $((SECONDS - start)) s" >&2

# halt_on_error: the first race fails its test, with the report in the test's output.
# The toolkit's parallel loops run on its thread backend: the TBB scheduler hands out work through
# atomics inside libtbb, which is not instrumented, so every loop under TBB is reported as a race
# in TBB's partitioner templates. The thread backend hands out work under mutexes the sanitizer sees.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/scripts/tsan.supp ${TSAN_OPTIONS:-}"
export VTK_SMP_BACKEND_IN_USE=STDThread

start=$SECONDS
status=0
for suite in "${suites[@]}"; do
  # Each suite's folder holds only its own tests; the front ends' tests are not built here.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    ctest --test-dir "$build/tests/$suite" --output-on-failure -j "$jobs" "$@" || status=1
done
echo "tsan tests: $((SECONDS - start)) s" >&2
exit $status
