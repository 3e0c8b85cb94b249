#pragma once

#include "bench/convolver/BenchSignals.h"

#include <functional>
#include <memory>
#include <string>

namespace ConvolverBench
{
// One measured configuration. Output channel c convolves input channel (numInputs == 1 ? 0 : c)
// with impulse channel c: a mono source rendered through a stereo response, or a stereo source
// with one response per channel.
struct BenchCase
{
    int impulseLength;
    int numInputs;
    int blockSize;
};

// A convolver under measurement, loaded with the case's impulse and ready for its block size.
// Each block: numInputs input channels in, kOutputChannels output channels written in full.
class BlockConvolver
{
public:
    virtual ~BlockConvolver() = default;
    virtual void processBlock(const float* const* inputs, float* const* outputs) = 0;
};

// Builds and loads a convolver; returns null (with a reason in *failure) when it cannot.
using ConvolverFactory =
    std::function<std::unique_ptr<BlockConvolver>(const BenchCase&, const Signals&, std::string* failure)>;
} // namespace ConvolverBench
