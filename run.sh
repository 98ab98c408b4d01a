#!/usr/bin/env bash
# Sets up what is missing, builds, and runs Kelvora:
#   ./run.sh info examples/bumpy_sphere.vtk    kelvora-cli with the given arguments
#   ./run.sh gui [FILE...]                     the desktop program, loading the files
#   ./run.sh gui --send FILE                   hands FILE to the desktop program already running
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$top/scripts/setup.sh"
"$top/scripts/build.sh" >/dev/null
if [ "${1:-}" = "gui" ]; then
  shift
  exec "$top/build/bin/kelvora" "$@"
fi
exec "$top/build/bin/kelvora-cli" "$@"
