#pragma once

#include "bench/convolver/BlockConvolver.h"

#include <benchmark/benchmark.h>

namespace ConvolverBench
{
// Measures one convolver on one case, the same way for every implementation:
//  1. build and load it (not timed);
//  2. warm up over more than the impulse length, checking the output against a direct
//     convolution to find the output delay (latency) and to reject a peer that is not set up right;
//  3. timed: whole input periods of kInputLength samples per iteration; the process CPU clock is
//     read only before and after the loop, so the CPU of every thread the convolver runs counts;
//  4. five more periods timed block by block on the calling thread (wall and thread CPU clocks),
//     kept out of the CPU total so the clock reads do not inflate it.
// Counters: ns_per_sample_ch (process CPU per output sample per channel); per block of step 4 on
// the wall clock mean_block_us, p999_block_us (99.9th percentile) and max_block_us, and the same
// of each block's smallest time over the periods (profile_mean_us, profile_p999_us,
// profile_max_us: block n of every period does the same work); max_block_cpu_us (calling
// thread's CPU), latency (samples) and rel_error.
void runConvolverBenchmark(benchmark::State& state, const BenchCase& benchCase,
                           const ConvolverFactory& factory);
} // namespace ConvolverBench
