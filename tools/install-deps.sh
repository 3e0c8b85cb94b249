#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need. Idempotent:
# when everything is present it asks no package server at all.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config git clang-format
    libgtest-dev libgmock-dev libbenchmark-dev
    juce-modules-source fst-dev
    libfftw3-dev libzita-convolver-dev
    # resamples the head-related tables for sample rates without a built-in table
    libsoxr-dev
    # a headless display with a window manager, and a font, for the module checks and the editor tests
    xvfb openbox xauth x11-utils xdotool fonts-dejavu-core
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "All build dependencies are installed."
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
