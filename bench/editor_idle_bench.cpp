// What an open editor costs while nobody touches it: the editor in a window at its opening size,
// the message loop running for a second per iteration. Reported per second of wall time:
// "cpu_ms", the message thread's CPU time (timers, layout, painting; the engines' workers are
// not counted), "cpu_percent", the same as a share of one core, and "paints", how often the
// window painted. "Idle" has the engines at rest; "EngineComputing" restarts a long computation
// whenever one ends, so the progress bars move and the room-size knobs are grey. "IdleNoRepaints"
// is "Idle" with the timers of the editor's controls stopped, so nothing repaints: what the
// framework's window, its message loop and the processor's own timer cost, the floor under the
// other two.
//
// Idle and IdleNoRepaints are measured once the room has stood still for a second.
//
// The loop waits for the next event the way a host's message loop does. The framework's
// runDispatchLoopUntil instead wakes every millisecond to look for one, which alone costs the
// thread more than the editor does.
#include "gui/ReverbAudioProcessorEditor.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace juce
{
// The framework's own step of its message loop (juce_events): dispatches the next message or
// event, waiting for one unless told to return.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** Runs the message loop until the time is up, sleeping until each next event. Some event comes
    at least every 100 ms while the editor is open (its timers), so the end is never late by more. */
void runMessageLoopFor(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        juce::dispatchNextMessageOnSystemQueue(false);
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/** The window's content: counts how often the window painted (any part of it). */
struct PaintCountingWindow : juce::Component
{
    int paints = 0;
    void paintOverChildren(juce::Graphics&) override { ++paints; }
};

enum class Activity
{
    idle,
    engineComputing,
    idleNoRepaints
};

/** Stops every timer among the editor's controls (the room view and the progress bars). */
void stopControlTimers(juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* timer = dynamic_cast<juce::Timer*>(child))
            timer->stopTimer();
}

void editorOpen(benchmark::State& state, Activity activity)
{
    const bool computing = activity == Activity::engineComputing;
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError("needs an X server: run under tools/with-display.sh");
        return;
    }
    ReverbAudioProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    PaintCountingWindow window;
    window.setSize(editor->getWidth(), editor->getHeight());
    window.addAndMakeVisible(*editor);
    window.addToDesktop(0);
    window.setVisible(true);
    auto* roomSize = processor.valueTreeState.getParameter("Room Size X");
    auto* damping = processor.valueTreeState.getParameter("Damping");
    damping->setValueNotifyingHost(computing ? 0.0f : 1.0f); // low damping: long responses
    // Let the first computation and the first paints pass.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
    while (processor.leftRoomIR.isCalculating() || processor.rightRoomIR.isCalculating())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    if (activity == Activity::idleNoRepaints)
        stopControlTimers(*editor);
    // At rest means that nothing has moved for a while: the processor's timer keeps its fast pace
    // for a second after the last change.
    runMessageLoopFor(PushPace::settleMs + 200);

    double cpuSeconds = 0.0;
    int paints = 0;
    int changes = 0;
    for (auto _ : state)
    {
        const auto cpuBefore = threadCpuSeconds();
        const auto paintsBefore = window.paints;
        const auto end = juce::Time::getMillisecondCounter() + 1000;
        while (juce::Time::getMillisecondCounter() < end)
        {
            if (computing && !processor.leftRoomIR.isCalculating())
                roomSize->setValueNotifyingHost((++changes % 2 == 0) ? 0.9f : 0.95f);
            runMessageLoopFor(20);
        }
        cpuSeconds += threadCpuSeconds() - cpuBefore;
        paints += window.paints - paintsBefore;
    }
    const auto seconds = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = 1000.0 * cpuSeconds / seconds;
    state.counters["cpu_percent"] = 100.0 * cpuSeconds / seconds;
    state.counters["paints"] = paints / seconds;

    window.removeChildComponent(editor.get());
    processor.editorBeingDeleted(editor.get());
    editor.reset();
    processor.releaseResources();
}
} // namespace

BENCHMARK_CAPTURE(editorOpen, Idle, Activity::idle)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(editorOpen, EngineComputing, Activity::engineComputing)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(editorOpen, IdleNoRepaints, Activity::idleNoRepaints)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    // The framework once for the whole run, on the main thread, which becomes the message thread.
    const juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
