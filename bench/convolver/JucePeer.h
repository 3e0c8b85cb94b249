#pragma once

#include "bench/convolver/BlockConvolver.h"

namespace ConvolverBench
{
// juce::dsp::Convolution with zero latency: uniform partitions of the block size (headSize 0) or
// non-uniform with a head of headSize samples. Which FFT JUCE uses is fixed by the JUCE runtime
// the executable links.
std::unique_ptr<BlockConvolver> makeJuceConvolver(const BenchCase& benchCase, const Signals& signals,
                                                  int headSize, std::string* failure);

// True when the process has FFTW's single-precision library loaded (JUCE opens it at run time
// when built to use it); checked while a JUCE convolver exists.
bool fftwIsLoaded();
} // namespace ConvolverBench
