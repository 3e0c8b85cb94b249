/*
 * Holds an impulse as one float buffer per channel. setChannelCount and setSampleCount change the
 * shape and zero the bytes they add; setSampleCount gives every channel one length, and a failed
 * resize empties every channel. getChannel falls back to channel 0 for an index out of range.
 */
#include "dsp/ConvolverImpulse.h"

#include <cstring>
#include <limits>

ConvolverImpulse::ConvolverImpulse()
{
    setChannelCount(1);
}

void ConvolverImpulse::setChannelCount(int n)
{
    n = n < 1 ? 1 : n;

    bool added = false;
    while (channels.size() < n)
    {
        // When addNew fails the loop stops, which leaves fewer channels than were asked for.
        if (channels.addNew() == nullptr)
            break;
        added = true;
    }
    if (added)
        setSampleCount(getSampleCount());

    channels.truncate(n);
}

int ConvolverImpulse::setSampleCount(int n) noexcept
{
    if (channels.size() == 0)
        return 0;
    n = n < 0 ? 0 : n;
    // Here n times sizeof(float) would overflow int, so every channel is emptied instead.
    if (n > std::numeric_limits<int>::max() / static_cast<int>(sizeof(float)))
        return emptyAllChannels();

    const int wantedBytes = n * static_cast<int>(sizeof(float));
    for (int c = 0; c < channels.size(); ++c)
    {
        GrowableBuffer* channel = channels.get(c);
        if (channel == nullptr || channel->sizeBytes == wantedBytes)
            continue;
        const int oldBytes = channel->sizeBytes;
        channel->resize(wantedBytes, false);
        if (channel->sizeBytes != wantedBytes)
            return emptyAllChannels();
        // Only the added tail is zeroed: growing from 10 samples to 16 zeroes bytes 40 to 63.
        if (wantedBytes > oldBytes)
            std::memset(channel->data + oldBytes, 0, static_cast<std::size_t>(wantedBytes - oldBytes));
    }
    return getSampleCount();
}

int ConvolverImpulse::emptyAllChannels() noexcept
{
    for (int i = 0; i < channels.size(); ++i)
        if (GrowableBuffer* channel = channels.get(i))
            channel->resize(0, true);
    return 0;
}

GrowableBuffer* ConvolverImpulse::getChannel(int i) const noexcept
{
    if (GrowableBuffer* channel = channels.get(i))
        return channel;
    return channels.get(0);
}

int ConvolverImpulse::getSampleCount() const noexcept
{
    const GrowableBuffer* channel = channels.get(0);
    return channel != nullptr ? channel->count<float>() : 0;
}

bool ConvolverImpulse::hasIdenticalChannels() const noexcept
{
    const GrowableBuffer* first = getChannel(0);
    for (int c = 1; c < getChannelCount(); ++c)
    {
        const GrowableBuffer* channel = getChannel(c);
        // A fallback to channel 0 returns the same buffer, which matches by definition.
        if (channel == first)
            continue;
        if (first == nullptr || channel == nullptr || channel->sizeBytes != first->sizeBytes)
            return false;
        if (first->sizeBytes > 0 &&
            std::memcmp(channel->data, first->data, static_cast<std::size_t>(first->sizeBytes)) != 0)
            return false;
    }
    return true;
}
