#pragma once

#include "dsp/GrowableBuffer.h"
#include "dsp/PointerArray.h"

// A multichannel impulse response: one buffer of float samples per channel, all of one length.
// A convolver is loaded from it and does not keep it.
//
// Not safe for concurrent use; it is filled by one thread and then handed to a convolver.
struct ConvolverImpulse
{
    // One empty channel.
    ConvolverImpulse();
    ConvolverImpulse(const ConvolverImpulse&) = delete;
    ConvolverImpulse& operator=(const ConvolverImpulse&) = delete;

    // Makes the impulse have max(n, 1) channels. New channels get channel 0's length, filled with
    // zeros; surplus channels are deleted from the end.
    void setChannelCount(int n);

    // Gives every channel n samples, zeroing new ones. Returns the resulting sample count: 0
    // without channels, or when a channel could not be given the length (every channel is then
    // emptied).
    int setSampleCount(int n) noexcept;

    // Channel i, or channel 0 when i is out of range or its slot is empty; null without channels.
    GrowableBuffer* getChannel(int i) const noexcept;

    int getChannelCount() const noexcept { return channels.size(); }

    // Channel 0's sample count (0 without channels).
    int getSampleCount() const noexcept;

    // Whether every channel holds the same samples as channel 0 (true for one channel).
    bool hasIdenticalChannels() const noexcept;

    double sampleRate = 44100.0; // carried along for the owner; the convolver does not read it
    PointerArray<GrowableBuffer> channels;

private:
    int emptyAllChannels() noexcept;
};
