#pragma once

#include "bench/convolver/BlockConvolver.h"

namespace ConvolverBench
{
// zita-convolver with its smallest partition equal to the block size and its largest the
// library's maximum, with measured FFTW plans; vectorMode adds the library's SIMD multiply-add. Its longer
// partitions run on threads of its own; process() is called in synchronous mode, so a block whose background
// work is due waits for it instead of dropping it (the benchmark runs faster than real time). Its output is
// delayed by what the library needs.
std::unique_ptr<BlockConvolver> makeZitaConvolver(const BenchCase& benchCase, const Signals& signals,
                                                  bool vectorMode, std::string* failure);
} // namespace ConvolverBench
