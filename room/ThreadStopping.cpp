/*
 * Signals JUCE worker threads to exit and waits for them, never forcing them.
 */
#include "room/ThreadStopping.h"

void signalThreadToStop(juce::Thread& thread)
{
    thread.signalThreadShouldExit();
    thread.notify();
}

bool stopThreadWithoutForce(juce::Thread& thread, int timeoutMs)
{
    signalThreadToStop(thread);
    if (thread.waitForThreadToExit(timeoutMs))
        return true;
    // A timeout only changes the return value; the call still blocks until the thread exits.
    thread.waitForThreadToExit(-1);
    return false;
}
