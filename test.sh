#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test. Tests that render need an X server, so the
# whole suite runs under a virtual one.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
cd "$top/build"
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j 2
