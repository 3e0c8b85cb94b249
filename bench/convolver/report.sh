#!/usr/bin/env bash
# Combines the two convolver benchmark executables into one table: our convolver beside
# juce::dsp::Convolution (JUCE's own FFT and FFTW through JUCE) and zita-convolver.
#   bench/convolver/report.sh RESULTS_DIR
#       reads convolver_bench.json and convolver_juce_fftw_bench.json (Google Benchmark JSON with
#       median aggregates, as tools/run-benchmarks.sh writes them) from RESULTS_DIR
#   bench/convolver/report.sh --run BUILD_DIR [benchmark options...]
#       runs both executables of BUILD_DIR/bench first (default: 5 interleaved repetitions)
set -euo pipefail

if [ "${1:-}" = "--run" ]; then
    build_dir="${2:?--run takes the build directory}"
    shift 2
    results="$build_dir/bench-results"
    mkdir -p "$results"
    options=("$@")
    [ ${#options[@]} -gt 0 ] || options=(--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true)
    for name in convolver_bench convolver_juce_fftw_bench; do
        "$build_dir/bench/$name" "${options[@]}" --benchmark_report_aggregates_only=true \
            --benchmark_out="$results/$name.json" --benchmark_out_format=json
    done
else
    results="${1:?usage: report.sh RESULTS_DIR | --run BUILD_DIR [options]}"
fi

main_json="$results/convolver_bench.json"
fftw_json="$results/convolver_juce_fftw_bench.json"
if [ ! -f "$main_json" ]; then
    echo "convolver report: $main_json not found; nothing to combine." >&2
    exit 0
fi
[ -f "$fftw_json" ] || fftw_json=/dev/null

# Google Benchmark writes one key per line; keep the median aggregate of every run, tagged with
# the executable it came from (the FFTW build measures our convolver too, for its own ratio).
awk '
FNR == 1 { source = (FILENAME ~ /juce_fftw/) ? "fftw" : "main" }
/"run_name":/ { name = $0; sub(/.*"run_name": "/, "", name); sub(/".*/, "", name) }
/"aggregate_name": "median"/ { median = 1 }
/"error_message":/ { message = $0; sub(/.*"error_message": "/, "", message); sub(/".*/, "", message) }
/"(ns_per_sample_ch|mean_block_us|p999_block_us|max_block_us|max_block_cpu_us|profile_mean_us|profile_p999_us|profile_max_us|latency)":/ {
    key = $1; gsub(/[":]/, "", key); value = $2; sub(/,$/, "", value); field[key] = value + 0
}
/^    }/ {
    if (name != "") {
        split(name, part, "/")
        impl = part[2]; key = part[3] "/" part[4] "/" part[5]
        if (!(key in seen)) { seen[key] = 1; order[++cases] = key }
        tag = source ":" impl
        if (median) {
            cpu[key, tag] = field["ns_per_sample_ch"]; wall[key, tag] = field["max_block_us"]
            thread[key, tag] = field["max_block_cpu_us"]; delay[key, tag] = field["latency"]
            meanb[key, tag] = field["mean_block_us"]; p999[key, tag] = field["p999_block_us"]
            pmean[key, tag] = field["profile_mean_us"]; pp999[key, tag] = field["profile_p999_us"]
            pmax[key, tag] = field["profile_max_us"]
            have[key, tag] = 1
        } else if (message != "" && !((key, tag) in have)) {
            failed[key, tag] = message
        }
    }
    name = ""; median = 0; message = ""; delete field
}
function best(key, src, prefix,    tag, k, b, sub_) {
    b = ""
    for (k in have) {
        split(k, sub_, SUBSEP)
        if (sub_[1] != key) continue
        tag = sub_[2]
        if (index(tag, src ":" prefix) != 1) continue
        if (b == "" || cpu[key, tag] < cpu[key, b]) b = tag
    }
    return b
}
function label(tag,    l) { l = tag; sub(/^[a-z]*:/, "", l); sub(/^juce(-fftw)?-?/, "", l); return l == "" ? "uniform" : l }
function triple(key, tag) { return (tag != "" && (key, tag) in have) ? sprintf("%.1f / %.1f / %.1f", meanb[key, tag], p999[key, tag], wall[key, tag]) : "-" }
function profile(key, tag) { return (tag != "" && (key, tag) in have) ? sprintf("%.1f / %.1f / %.1f", pmean[key, tag], pp999[key, tag], pmax[key, tag]) : "-" }
function zitaLabel(tag) { return tag ~ /vector/ ? "vector" : "plain" }
function ratio(a, b) { return (a == "" || b == "" || b == 0) ? "     -" : sprintf("%6.2f", a / b) }
function num(key, tag) { return ((key, tag) in have) ? sprintf("%8.1f", cpu[key, tag]) : "       -" }
function sortKey(key,    p) { split(key, p, "/"); gsub(/[^0-9]/, "", p[1]); gsub(/[^0-9]/, "", p[2]); gsub(/[^0-9]/, "", p[3])
    return sprintf("%08d %02d %06d", p[1], p[2], p[3]) }
END {
    if (cases == 0) { print "convolver report: no results"; exit }
    for (i = 2; i <= cases; ++i)
        for (j = i; j > 1 && sortKey(order[j]) < sortKey(order[j - 1]); --j) { t = order[j]; order[j] = order[j - 1]; order[j - 1] = t }
    print ""
    print "Convolver CPU, ns per output sample per channel (median; all threads of the process)"
    printf "%-22s %8s %8s %8s %-10s %6s | %8s %-10s %6s | %8s %-7s %6s\n", "case", "ours", "JUCE uni", "JUCE bst", "(config)", "ratio", \
        "FFTW bst", "(config)", "ratio", "zita bst", "(mode)", "ratio"
    for (i = 1; i <= cases; ++i) {
        key = order[i]
        jb = best(key, "main", "juce"); fb = best(key, "fftw", "juce-fftw"); zb = best(key, "main", "zita")
        ours = ((key, "main:ours") in have) ? cpu[key, "main:ours"] : ""
        oursF = ((key, "fftw:ours") in have) ? cpu[key, "fftw:ours"] : ""
        printf "%-22s %s %s %s %-10s %s | %s %-10s %s | %s %-7s %s\n", key, num(key, "main:ours"), num(key, "main:juce"), \
            (jb == "" ? "       -" : num(key, jb)), (jb == "" ? "" : label(jb)), ratio(ours, jb == "" ? "" : cpu[key, jb]), \
            (fb == "" ? "       -" : num(key, fb)), (fb == "" ? "" : label(fb)), ratio(oursF, fb == "" ? "" : cpu[key, fb]), \
            (zb == "" ? "       -" : num(key, zb)), (zb == "" ? "" : zitaLabel(zb)), ratio(ours, zb == "" ? "" : cpu[key, zb])
    }
    print "ratio = ours / peer (ours from the same executable); bst = the peer'"'"'s best configuration per case:"
    print "JUCE uniform or the best non-uniform head; zita plain or with its SIMD multiply-add (vector)"
    print ""
    print "Longest single block on the calling thread, us (median over repetitions of each run'"'"'s maximum)"
    printf "%-22s %9s %9s %9s %11s %11s %8s\n", "case", "ours", "JUCE bst", "FFTW bst", "zita (cpu)", "zita (wall)", "zita lat"
    for (i = 1; i <= cases; ++i) {
        key = order[i]
        jb = best(key, "main", "juce"); fb = best(key, "fftw", "juce-fftw"); zb = best(key, "main", "zita")
        printf "%-22s %9s %9s %9s %11s %11s %8s\n", key, \
            (((key, "main:ours") in have) ? sprintf("%9.1f", wall[key, "main:ours"]) : "-"), \
            (jb == "" ? "-" : sprintf("%9.1f", wall[key, jb])), (fb == "" ? "-" : sprintf("%9.1f", wall[key, fb])), \
            (zb == "" ? "-" : sprintf("%11.1f", thread[key, zb])), (zb == "" ? "-" : sprintf("%11.1f", wall[key, zb])), \
            (zb == "" ? "-" : sprintf("%8d", delay[key, zb]))
    }
    print "Each peer column shows its best configuration from the table above."
    print "zita (cpu): CPU time of the calling thread; its wall time includes waiting for its own threads,"
    print "which the faster-than-real-time run makes it do. Latency in samples, measured against a direct convolution."
    print ""
    print "Per block on the calling thread, wall us: mean / 99.9th percentile / longest (medians over repetitions)"
    printf "%-22s %-24s %-24s %-24s\n", "case", "ours", "JUCE bst", "zita bst"
    for (i = 1; i <= cases; ++i) {
        key = order[i]
        jb = best(key, "main", "juce"); zb = best(key, "main", "zita")
        printf "%-22s %-24s %-24s %-24s\n", key, triple(key, "main:ours"), triple(key, jb), triple(key, zb)
    }
    print ""
    print "The same of each block'"'"'s smallest time over the timed periods (the convolver'"'"'s own cost)"
    printf "%-22s %-24s %-24s %-24s\n", "case", "ours", "JUCE bst", "zita bst"
    for (i = 1; i <= cases; ++i) {
        key = order[i]
        jb = best(key, "main", "juce"); zb = best(key, "main", "zita")
        printf "%-22s %-24s %-24s %-24s\n", key, profile(key, "main:ours"), profile(key, jb), profile(key, zb)
    }
    for (k in failed) { split(k, sub_, SUBSEP); printf "FAILED %s %s: %s\n", sub_[1], sub_[2], failed[k] }
}
' "$main_json" "$fftw_json"
