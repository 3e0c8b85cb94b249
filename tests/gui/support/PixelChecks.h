#pragma once

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdlib>

namespace zelt::test
{
inline juce::String describe(juce::Colour colour)
{
    return "(" + juce::String(colour.getRed()) + ", " + juce::String(colour.getGreen()) + ", " +
           juce::String(colour.getBlue()) + ", alpha " + juce::String(colour.getAlpha()) + ")";
}

/** The pixel's red, green and blue each lie within `tolerance` of the expected colour's, and its
    alpha within `alphaTolerance` of the expected alpha. Anti-aliased edges and the image's
    premultiplied storage make small differences normal there. */
inline testing::AssertionResult pixelIs(const juce::Image& image, int x, int y, juce::Colour expected,
                                        int tolerance = 2, int alphaTolerance = 2)
{
    const auto actual = image.getPixelAt(x, y);
    const bool close = std::abs(actual.getRed() - expected.getRed()) <= tolerance &&
                       std::abs(actual.getGreen() - expected.getGreen()) <= tolerance &&
                       std::abs(actual.getBlue() - expected.getBlue()) <= tolerance &&
                       std::abs(actual.getAlpha() - expected.getAlpha()) <= alphaTolerance;
    if (close)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << describe(actual)
                                       << ", expected " << describe(expected);
}

/** The smallest rectangle holding every pixel with any coverage (alpha above 0). */
inline juce::Rectangle<int> inkBounds(const juce::Image& image)
{
    juce::Rectangle<int> bounds;
    bool found = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > 0)
            {
                const juce::Rectangle<int> pixel(x, y, 1, 1);
                bounds = found ? bounds.getUnion(pixel) : pixel;
                found = true;
            }
    return bounds;
}

/** The pixel whose centre is nearest to a point, so that a shape at least 1.5 pixels wide around
    the point covers it fully. */
inline juce::Point<int> pixelNearest(juce::Point<float> point)
{
    return {juce::roundToInt(point.x - 0.5f), juce::roundToInt(point.y - 0.5f)};
}
} // namespace zelt::test
