#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace Gui
{
/** What a component last painted, kept as a picture to be drawn again while what it shows stays
    the same: a timer's repaint of an unchanged control then costs one copy of its pixels instead
    of drawing it anew, and only of the pixels inside the area being repainted. The picture has
    the pixel scale of the context it is drawn into, so it shows exactly what painting directly
    would. The rendering must cover every pixel with an opaque colour. Message thread only. */
class CachedPicture
{
public:
    /** What the picture shows: every value the drawing depends on. */
    using State = std::vector<float>;
    using Render = std::function<void(juce::Graphics&)>;

    /** Draws the picture of an area of `width` x `height` at the origin, as far as it lies inside
        the context's clip, first rendering it with `render` unless it was rendered for the same
        state, size and pixel scale. */
    void draw(juce::Graphics& g, int width, int height, const State& state, const Render& render);

    /** Forgets the picture, so that the next draw renders it. */
    void clear();

private:
    juce::Image picture;
    State renderedState;
    float renderedScale = 0.0f;
};
} // namespace Gui
