#pragma once

#include <juce_core/juce_core.h>

// Stopping the engine's workers without ever killing one.
//
// juce::Thread::stopThread kills a thread that misses its timeout with pthread_cancel. On Linux
// that leaves the thread running until its next cancellation point (a log line, a sleep), where the
// forced unwind is swallowed by the framework's thread entry and the process aborts; meanwhile the
// object counts as stopped and may be started again, so two threads would share one buffer. A
// transfer killed inside its locked section would also leave the audio thread spinning for ever.
// Every worker therefore ends by itself: calculators at their next x step, transfers within one
// poll interval or at the end of their hand-over.

// Asks the thread to exit and wakes it from Thread::wait. Non-blocking.
void signalThreadToStop(juce::Thread& thread);

// Asks the thread to exit, then waits for it: up to timeoutMs, and then on without a limit instead
// of killing it. Returns true when it ended within timeoutMs. Must not be called from the thread
// itself.
bool stopThreadWithoutForce(juce::Thread& thread, int timeoutMs);
