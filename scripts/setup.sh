#!/usr/bin/env bash
# Installs the Debian 12 packages Kelvora builds and tests with. Idempotent: when every package
# is already present it returns at once without touching apt.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache
  libvtk9-dev libvtk9-qt-dev qtbase5-dev libinsighttoolkit5-dev
  libgtest-dev libbenchmark-dev liblzf-dev zlib1g-dev
  libgl1-mesa-dri xvfb xauth
  python3-dev pybind11-dev python3-numpy python3-pytest
  locales
  # The inspection report's page is checked in a headless browser by a small Python script.
  python3 chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The tests check that files are read and written the same way under a comma-decimal locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
