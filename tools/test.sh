#!/usr/bin/env bash
# Builds everything in Release and runs every test.
#   tools/test.sh                     the Release build and all its tests
#   tools/test.sh --sanitize address  the toolkit, engine and processor tests under AddressSanitizer + UBSan
#   tools/test.sh --sanitize thread   the toolkit, engine and processor tests under ThreadSanitizer
# With CI=true every test runs up to three times and must pass each time, so that a flaky test
# fails CI instead of landing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

repeat=()
if [ "${CI:-}" = "true" ]; then
    repeat=(--repeat until-fail:3)
fi

sanitize=""
if [ "${1:-}" = "--sanitize" ]; then
    sanitize="${2:?--sanitize takes address or thread}"
fi

if [ -z "$sanitize" ]; then
    build_dir="$repo_root/build/release"
    configure_build "$build_dir"
    cmake --build "$build_dir" -j "$jobs"
    # Editor tests open real windows: the whole run gets a private X server.
    "$repo_root/tools/with-display.sh" \
        ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 900 "${repeat[@]}"
else
    build_dir="$repo_root/build/sanitize-$sanitize"
    configure_build "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELT_SANITIZE="$sanitize" \
        -DZELT_BUILD_BENCHMARKS=OFF
    cmake --build "$build_dir" -j "$jobs"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 1800 -L 'dsp|room|processor' \
        "${repeat[@]}"
fi
