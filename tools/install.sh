#!/usr/bin/env bash
# Installs the build dependencies, builds everything in Release and installs the plug-in
# modules into the user's plug-in folders (~/.vst3 and ~/.vst).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo_root/tools/install-deps.sh"
build_dir="$repo_root/build/release"
configure_build "$build_dir"
cmake --build "$build_dir" -j "$jobs"

installed=0
while IFS= read -r -d '' bundle; do
    mkdir -p "$HOME/.vst3"
    rm -rf "$HOME/.vst3/$(basename "$bundle")"
    cp -R "$bundle" "$HOME/.vst3/"
    echo "Installed $HOME/.vst3/$(basename "$bundle")"
    installed=1
done < <(find "$build_dir/targets" -maxdepth 6 -type d -path '*/VST3/*.vst3' -print0 2>/dev/null)
while IFS= read -r -d '' module; do
    mkdir -p "$HOME/.vst"
    cp "$module" "$HOME/.vst/"
    echo "Installed $HOME/.vst/$(basename "$module")"
    installed=1
done < <(find "$build_dir/targets" -maxdepth 6 -type f -path '*/VST/*.so' -print0 2>/dev/null)
[ "$installed" -eq 1 ] || echo "No plug-in modules were built yet; nothing installed."
