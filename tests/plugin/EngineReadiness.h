#pragma once

// Waiting for a processor's two engines, shared by the processor tests and benchmarks (no test
// framework needed).

#include "plugin/ReverbAudioProcessor.h"

#include <chrono>
#include <thread>

namespace ProcessorTestSupport
{
/** Waits, without the message loop, until both engines have handed over their responses. */
inline bool waitUntilEnginesReady(ReverbAudioProcessor& processor, int timeoutMs = 30000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!(processor.leftRoomIR.isReady() && processor.leftRoomIR.isIdle() &&
             processor.rightRoomIR.isReady() && processor.rightRoomIR.isIdle()))
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
} // namespace ProcessorTestSupport
