#pragma once

#include "bench/convolver/BlockConvolver.h"

namespace ConvolverBench
{
// Our PartitionedConvolver, driven as the room engine drives it: per block push, render the
// block's sample count, read through the output pointers, consume. A mono source is pushed as
// the same samples on both channels, which the convolver detects and transforms once.
std::unique_ptr<BlockConvolver> makeOursConvolver(const BenchCase& benchCase, const Signals& signals,
                                                  std::string* failure);
} // namespace ConvolverBench
