#pragma once

#include "gui/CachedPicture.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <vector>

/** The room as a rotatable wire-frame box: its twelve edges in the room's proportions, the two
    sources (blue "L", red "R") and the listener (dark violet, with its heading) as dots, and an
    axis cross in the lower-left corner. A display only: it reads the room size, the positions
    and the listener's orientation from the parameter state every 50 ms (one atomic load each, no
    lock) and repaints; dragging the mouse turns the view (yaw) and tilts it (pitch).

    Message thread only. The parameter state must outlive the view. */
class RoomComponent : public juce::Component, public juce::Timer
{
public:
    explicit RoomComponent(juce::AudioProcessorValueTreeState& parameterState);
    ~RoomComponent() override;

    void mouseDown(const juce::MouseEvent& event) override;
    /** 0.005 radian per pixel: right raises yaw, down raises pitch (kept short of +-pi/2). The
        next timer tick shows it. */
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** The screen position, in this view's coordinates, of a point of the room given as fractions
        of the room's size. Uses the angles' cosines and sines of the current paint, so it is
        meant for paint only. */
    juce::Point<float> projectPoint(float x, float y, float z) const;

    juce::AudioProcessorValueTreeState& valueTreeState;

    // Raw parameter values: room size in metres, positions as fractions of it, orientation in
    // degrees.
    float roomX = 0.0f;
    float roomY = 0.0f;
    float roomZ = 0.0f;
    float sourceLX = 0.0f;
    float sourceLY = 0.0f;
    float sourceLZ = 0.0f;
    float sourceRX = 0.0f;
    float sourceRY = 0.0f;
    float sourceRZ = 0.0f;
    float listenerX = 0.0f;
    float listenerY = 0.0f;
    float listenerZ = 0.0f;
    float listenerO = 0.0f;

    /** Tilt about the screen's horizontal axis, radians; a drag keeps it within +-1.5607964. */
    float pitch = 0.4f;
    /** Turn of the room about its vertical axis, radians, unbounded. */
    float yaw = 0.6f;
    float cosPitch = 1.0f;
    float sinPitch = 0.0f;
    float cosYaw = 1.0f;
    float sinYaw = 0.0f;
    juce::Point<int> lastMousePosition;
    juce::Point<float> sourceLScreen;
    juce::Point<float> sourceRScreen;
    juce::Point<float> listenerScreen;
    Gui::CachedPicture picture;

private:
    /** A parameter's raw value and the member it is read into. */
    struct ParameterRead
    {
        const std::atomic<float>* value;
        float* member;
    };

    void findParameters();
    void readParameters();

    std::vector<ParameterRead> reads;
    void render(juce::Graphics& g);
    void drawLabelledDot(juce::Graphics& g, juce::Point<float> centre, juce::Colour colour,
                         const juce::String& label) const;
    void drawAxisCross(juce::Graphics& g) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RoomComponent)
};
