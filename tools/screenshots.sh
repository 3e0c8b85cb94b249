#!/usr/bin/env bash
# Renders each edition's editor at its opening size to docs/screenshots/<edition>.png (the
# pictures the README shows), on a private X server.
#   tools/screenshots.sh [--build-dir DIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir="$repo_root/build/release"
if [ "${1:-}" = "--build-dir" ]; then
    build_dir="${2:?--build-dir takes a directory}"
fi

configure_build "$build_dir"
cmake --build "$build_dir" -j "$jobs" --target binaural_editor_screenshot ambisonic_editor_screenshot

out="$repo_root/docs/screenshots"
mkdir -p "$out"
"$repo_root/tools/with-display.sh" "$build_dir/tests/gui/binaural_editor_screenshot" "$out/kelm.png"
"$repo_root/tools/with-display.sh" "$build_dir/tests/gui/ambisonic_editor_screenshot" "$out/solvane.png"
