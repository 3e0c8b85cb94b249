#include "bench/convolver/ZitaPeer.h"

#include <zita-convolver.h>

#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace ConvolverBench
{
namespace
{
class ZitaConvolver final : public BlockConvolver
{
public:
    explicit ZitaConvolver(const BenchCase& benchCase) : benchCase_(benchCase) {}

    ~ZitaConvolver() override
    {
        if (started_)
        {
            processor_.stop_process();
            while (!processor_.check_stop())
                usleep(1000);
        }
        processor_.cleanup();
    }

    bool load(const Signals& signals, bool vectorMode, std::string* failure)
    {
        const auto block = static_cast<uint32_t>(benchCase_.blockSize);
        // Measured FFTW plans: the fastest transforms FFTW offers it.
        uint32_t options = Convproc::OPT_FFTW_MEASURE;
        if (vectorMode)
            options |= Convproc::OPT_VECTOR_MODE;
        processor_.set_options(options);
        if (processor_.configure(static_cast<uint32_t>(benchCase_.numInputs), kOutputChannels,
                                 static_cast<uint32_t>(benchCase_.impulseLength), block, block,
                                 Convproc::MAXPART, 0.0f) != 0)
        {
            *failure = "zita-convolver refused the configuration";
            return false;
        }
        for (int output = 0; output < kOutputChannels; ++output)
        {
            const int input = benchCase_.numInputs == 1 ? 0 : output;
            auto* samples = const_cast<float*>(signals.impulse[static_cast<size_t>(output)].data());
            if (processor_.impdata_create(static_cast<uint32_t>(input), static_cast<uint32_t>(output), 1,
                                          samples, 0, benchCase_.impulseLength) != 0)
            {
                *failure = "zita-convolver refused the impulse";
                return false;
            }
        }
        // Ordinary scheduling: priorities change when threads run, not how much CPU they use.
        if (processor_.start_process(0, SCHED_OTHER) != 0)
        {
            *failure = "zita-convolver did not start its threads";
            return false;
        }
        started_ = true;
        // The library's threads must be running before the first process() call: a call that
        // comes first can leave a level a cycle out of step for good (seen as wrong output in
        // about a third of the starts). A real-time host never calls that soon after starting.
        usleep(50000);
        return true;
    }

    void processBlock(const float* const* inputs, float* const* outputs) override
    {
        const auto bytes = static_cast<size_t>(benchCase_.blockSize) * sizeof(float);
        for (int input = 0; input < benchCase_.numInputs; ++input)
            std::memcpy(processor_.inpdata(static_cast<uint32_t>(input)), inputs[input], bytes);
        processor_.process(true);
        for (int output = 0; output < kOutputChannels; ++output)
            std::memcpy(outputs[output], processor_.outdata(static_cast<uint32_t>(output)), bytes);
    }

private:
    BenchCase benchCase_;
    Convproc processor_;
    bool started_ = false;
};
} // namespace

std::unique_ptr<BlockConvolver> makeZitaConvolver(const BenchCase& benchCase, const Signals& signals,
                                                  bool vectorMode, std::string* failure)
{
    auto convolver = std::make_unique<ZitaConvolver>(benchCase);
    if (!convolver->load(signals, vectorMode, failure))
        return nullptr;
    return convolver;
}
} // namespace ConvolverBench
