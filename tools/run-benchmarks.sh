#!/usr/bin/env bash
# Builds the Release tree (build/release) with the benchmarks on and runs every benchmark
# executable (bench/**/*_bench) one after the other, each as the median of a few interleaved
# repetitions. JSON results go to build/release/bench-results; afterwards every benchmark area's
# report script (bench/*/report.sh) prints its combined table from them.
#   tools/run-benchmarks.sh [--repetitions N] [--filter REGEX] [--build-dir DIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

repetitions=5
filter=""
build_dir="$repo_root/build/release"
while [ $# -gt 0 ]; do
    case "$1" in
        --repetitions) repetitions="${2:?--repetitions takes a count}"; shift 2 ;;
        --filter) filter="${2:?--filter takes a regular expression}"; shift 2 ;;
        --build-dir) build_dir="${2:?--build-dir takes a directory}"; shift 2 ;;
        *) echo "usage: $0 [--repetitions N] [--filter REGEX] [--build-dir DIR]" >&2; exit 2 ;;
    esac
done

configure_build "$build_dir" -DZELT_BUILD_BENCHMARKS=ON
cmake --build "$build_dir" -j "$jobs"

results="$build_dir/bench-results"
mkdir -p "$results"
rm -f "$results"/*.json

mapfile -t executables < <(find "$build_dir/bench" -type f -name '*_bench' -perm -u+x | sort)
if [ ${#executables[@]} -eq 0 ]; then
    echo "No benchmark executables found in $build_dir/bench." >&2
    exit 1
fi

options=(
    --benchmark_repetitions="$repetitions"
    --benchmark_enable_random_interleaving=true
    --benchmark_report_aggregates_only=true
    --benchmark_min_time=0.2
)
[ -z "$filter" ] || options+=(--benchmark_filter="$filter")

status=0
for executable in "${executables[@]}"; do
    name="$(basename "$executable")"
    echo "=== $name"
    # The editor benchmarks open windows: every benchmark runs on a private X server.
    "$repo_root/tools/with-display.sh" "$executable" "${options[@]}" --benchmark_out="$results/$name.json" --benchmark_out_format=json || status=1
done

for report in "$repo_root"/bench/*/report.sh; do
    [ -f "$report" ] || continue
    bash "$report" "$results" || status=1
done
exit "$status"
