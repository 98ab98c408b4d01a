#!/usr/bin/env bash
# Configures and builds Kelvora in ./build (Release, Ninja, warnings as errors). Used by run.sh and
# test.sh; safe to run again, it only rebuilds what changed.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${KELVORA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
if [ ! -f "$top/build/build.ninja" ]; then
  cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKELVORA_STRICT_COMPILATION=ON >/dev/null
fi
cmake --build "$top/build" -j "$jobs"
