#pragma once

// Shared by the processor tests of both editions: a processor with the framework initialised,
// parameter access in the parameters' own units, and waiting for the engines' responses.

#include "EngineReadiness.h"
#include "plugin/ReverbAudioProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace juce
{
// The framework's own message pump on Linux (what its plug-in message thread runs). The plug-in
// configuration permits no modal loops, so tests pump messages through it directly.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace ProcessorTestSupport
{
/** Runs the message loop (timers included) until the condition holds or the time is up. */
inline bool runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline juce::RangedAudioParameter& parameter(ReverbAudioProcessor& processor, const char* id)
{
    auto* found = processor.valueTreeState.getParameter(id);
    if (found == nullptr)
        throw std::runtime_error(std::string("no parameter ") + id);
    return *found;
}

/** Sets a parameter as a host would, from a value in the parameter's own units. */
inline void set(ReverbAudioProcessor& processor, const char* id, float value)
{
    auto& p = parameter(processor, id);
    p.setValueNotifyingHost(p.convertTo0to1(value));
}

/** The value the processor reads for a parameter, in its own units. */
inline float get(const ReverbAudioProcessor& processor, const char* id)
{
    return processor.valueTreeState.getRawParameterValue(id)->load();
}

/** A test with the framework (message manager) set up and a fresh processor. */
class ProcessorTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<ReverbAudioProcessor> processor = std::make_unique<ReverbAudioProcessor>();

    void set(const char* id, float value) { ProcessorTestSupport::set(*processor, id, value); }
    float get(const char* id) const { return ProcessorTestSupport::get(*processor, id); }
};
} // namespace ProcessorTestSupport
