/*
 * Switches a timer between a fast and a slow period by parameter activity. Changes from any thread
 * set a flag, which afterTick clears; the owner calls afterTick on each tick. After settleMs
 * without a change the timer drops to the slow period, and a change on the message thread restores
 * the fast one at once.
 */
#include "plugin/PushPace.h"

PushPace::PushPace(juce::AudioProcessor& owner, juce::Timer& pushTimer) : processor(owner), timer(pushTimer)
{
    for (auto* parameter : processor.getParameters())
        parameter->addListener(this);
    timer.startTimer(movingPeriodMs);
}

PushPace::~PushPace()
{
    for (auto* parameter : processor.getParameters())
        parameter->removeListener(this);
}

void PushPace::afterTick()
{
    if (changedSinceTick.exchange(false, std::memory_order_relaxed))
        stillMs = 0;
    else
        stillMs = juce::jmin(settleMs, stillMs + timer.getTimerInterval());
    const int period = stillMs >= settleMs ? restingPeriodMs : movingPeriodMs;
    if (timer.getTimerInterval() != period)
        timer.startTimer(period);
}

void PushPace::parameterValueChanged(int, float)
{
    changedSinceTick.store(true, std::memory_order_relaxed);
    // Only the message thread may restart the timer; the audio thread must not take its lock.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        stillMs = 0;
        if (timer.getTimerInterval() != movingPeriodMs)
            timer.startTimer(movingPeriodMs);
    }
}
