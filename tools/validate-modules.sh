#!/usr/bin/env bash
# Checks the four built modules with the outside checkers, the way hosts see them:
#   tools/validate-modules.sh <tools folder> [build folder]
# The tools folder holds `validator` (the VST3 SDK's validator) and `pluginval`; the build folder
# is the Release build of tools/test.sh unless given. Runs the validator's extensive set on both
# VST3 bundles and pluginval at its highest strictness on all four modules, on a private headless
# display (tools/with-display.sh). Prints one line per check, keeps the full logs in
# <build folder>/validation/, and exits non-zero when any check fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

tools_dir="$(cd "${1:?usage: validate-modules.sh <tools folder> [build folder]}" && pwd)"
build_dir="${2:-$repo_root/build/release}"
log_dir="$build_dir/validation"
mkdir -p "$log_dir"

vst3_bundles=()
all_modules=()
for edition in Kelm Solvane; do
    artefacts="$build_dir/targets/${edition}_artefacts/Release"
    vst3_bundles+=("$artefacts/VST3/$edition.vst3")
    all_modules+=("$artefacts/VST3/$edition.vst3" "$artefacts/VST/$edition.so")
done
for module in "${all_modules[@]}"; do
    if [ ! -e "$module" ]; then
        echo "validate-modules: $module is missing; run tools/test.sh first" >&2
        exit 1
    fi
done

failures=0
report() { # <checker> <module> <status> <seconds> <log> [summary]
    local verdict="passed"
    [ "$3" -eq 0 ] || verdict="FAILED (exit $3)"
    printf '%-10s %-14s %s in %ss%s\n' "$1" "$(basename "$2")" "$verdict" "$4" "${6:+: $6}"
    if [ "$3" -ne 0 ]; then
        failures=$((failures + 1))
        echo "---- last lines of $5" >&2
        tail -n 60 "$5" >&2
    fi
}

for bundle in "${vst3_bundles[@]}"; do
    log="$log_dir/validator-$(basename "$bundle").log"
    start=$SECONDS
    status=0
    "$tools_dir/validator" -e "$bundle" >"$log" 2>&1 </dev/null || status=$?
    summary="$(grep -E '^Result:' "$log" | tail -n 1 || true)"
    report validator "$bundle" "$status" $((SECONDS - start)) "$log" "${summary#Result: }"
done

for module in "${all_modules[@]}"; do
    log="$log_dir/pluginval-$(basename "$module").log"
    start=$SECONDS
    status=0
    # The engine's computations on a slow machine can keep a test silent for a while.
    "$repo_root/tools/with-display.sh" "$tools_dir/pluginval" --strictness-level 10 --timeout-ms 120000 \
        --validate "$module" >"$log" 2>&1 </dev/null || status=$?
    report pluginval "$module" "$status" $((SECONDS - start)) "$log"
done

echo "$(( ${#vst3_bundles[@]} + ${#all_modules[@]} - failures )) passed, $failures failed"
[ "$failures" -eq 0 ]
