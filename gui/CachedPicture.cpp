#include "gui/CachedPicture.h"

namespace Gui
{
void CachedPicture::draw(juce::Graphics& g, int width, int height, const State& state, const Render& render)
{
    if (width <= 0 || height <= 0)
        return;

    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto pixelWidth = juce::roundToInt(static_cast<float>(width) * scale);
    const auto pixelHeight = juce::roundToInt(static_cast<float>(height) * scale);
    if (pixelWidth <= 0 || pixelHeight <= 0)
        return;

    // A NaN in the state never equals itself, so such a state is rendered every time.
    const bool current = picture.isValid() && picture.getWidth() == pixelWidth &&
                         picture.getHeight() == pixelHeight && renderedScale == scale &&
                         renderedState == state;
    if (!current)
    {
        picture = juce::Image(juce::Image::RGB, pixelWidth, pixelHeight, true, juce::SoftwareImageType());
        juce::Graphics pictureGraphics(picture);
        pictureGraphics.addTransform(juce::AffineTransform::scale(scale));
        render(pictureGraphics);
        renderedState = state;
        renderedScale = scale;
    }

    // Only the part being repainted: the renderer builds its coverage of an image from the
    // image's whole area, which for a window-sized picture costs more than the copy itself.
    const auto shown = (g.getClipBounds().toFloat() * scale)
                           .getSmallestIntegerContainer()
                           .getIntersection(picture.getBounds());
    if (shown.isEmpty())
        return;
    g.drawImageTransformed(
        picture.getClippedImage(shown),
        juce::AffineTransform::translation(shown.toFloat().getPosition()).scaled(1.0f / scale));
}

void CachedPicture::clear()
{
    picture = {};
    renderedState.clear();
    renderedScale = 0.0f;
}
} // namespace Gui
