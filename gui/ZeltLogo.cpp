#include "gui/ZeltLogo.h"

#include <ZeltImages.h>

namespace
{
// Width over height of the logo picture (269 x 227 pixels).
constexpr float aspectRatio = 1.185f;
} // namespace

ZeltLogo::ZeltLogo() : image(juce::ImageCache::getFromMemory(ZeltImages::logo_png, ZeltImages::logo_pngSize))
{
}

ZeltLogo::~ZeltLogo() = default;

void ZeltLogo::paint(juce::Graphics& g)
{
    if (!image.isValid())
        return;

    const auto width = static_cast<float>(getWidth());
    const auto height = static_cast<float>(getHeight());
    const float side = juce::jmin(width, height);
    const float squareX = (width - side) / 2.0f;
    const float squareY = (height - side) / 2.0f;
    // Full width of the centred square; vertically the picture sits a little below the middle.
    const juce::Rectangle<float> destination(squareX, squareY + side * (aspectRatio - 1.0f) / 2.0f, side,
                                             side / aspectRatio);
    g.drawImage(image, destination, juce::RectanglePlacement::stretchToFit);
}

void ZeltLogo::resized()
{
}
