#!/usr/bin/env bash
# Sets up what is missing, builds, and runs kelvora-cli with the given arguments, e.g.
#   ./run.sh info examples/sphere.vtk
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$top/scripts/setup.sh"
"$top/scripts/build.sh" >/dev/null
exec "$top/build/bin/kelvora-cli" "$@"
