#include "gui/HorizontalBar.h"

#include "room/ApproximatelyEqual.h"

namespace Gui
{
namespace
{
constexpr int repaintIntervalMilliseconds = 100;
constexpr float margin = 10.0f;
constexpr float cornerSize = 5.0f;
} // namespace

HorizontalBar::HorizontalBar(std::function<float()> source) : valueSource(std::move(source))
{
    startTimer(repaintIntervalMilliseconds);
}

HorizontalBar::~HorizontalBar() = default;

void HorizontalBar::paint(juce::Graphics& g)
{
    // Drawn afresh each time: two small rounded rectangles cost less than copying a picture of
    // the whole bar, most of which is the margin around the track.
    const float value = valueSource();
    const juce::Rectangle<float> track(margin, margin,
                                       juce::jmax(0.0f, static_cast<float>(getWidth()) - 2.0f * margin),
                                       juce::jmax(0.0f, static_cast<float>(getHeight()) - 2.0f * margin));

    if (zelt::approximatelyEqual(value, 1.0f))
    {
        g.setColour(juce::Colour(0xff008000));
        g.fillRoundedRectangle(track, cornerSize);
        return;
    }

    g.setColour(juce::Colour(0xff000000));
    g.fillRoundedRectangle(track, cornerSize);
    // jmax also turns a value that is not a number into an empty fill.
    g.setColour(juce::Colour(0xffff0000));
    g.fillRoundedRectangle(track.withWidth(juce::jmax(0.0f, track.getWidth() * value)), cornerSize);
}

void HorizontalBar::timerCallback()
{
    repaint();
}
} // namespace Gui
