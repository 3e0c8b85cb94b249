/*
 * Draws the room as a wire-frame box seen from a turnable viewpoint, and learns its values by
 * polling rather than by listening. The constructor looks up each parameter's raw atomic once and
 * stores the pointer together with the member it fills. On each tick the timer copies all of them
 * into plain floats and asks for a repaint. paint hands render to the cached picture, together
 * with every value the drawing depends on. render takes the sines and cosines of pitch and yaw
 * first, because projectPoint and the axis cross read them; it then draws the edges, both sources,
 * the listener with its heading, and the axis cross. Mouse drags only change yaw and pitch, and
 * the next tick redraws.
 */
#include "gui/RoomComponent.h"

#include "plugin/ParameterIds.h"

#include <algorithm>
#include <cmath>

namespace
{
// Fifty milliseconds means the parameters are read and the view is repainted twenty times a
// second.
constexpr int timerIntervalMilliseconds = 50;
// A 100-pixel drag turns or tilts the view by 0.5 radian.
constexpr float radiansPerPixel = 0.005f;
// Just short of a quarter turn (pi/2 - 0.01), so the view never looks exactly along z.
constexpr float pitchLimit = 1.5607964f;
constexpr float degreesToRadians = 0.017453292f;
// The heading line's length is a fraction of the room, so on screen it is shorter along the room's
// shorter sides: in a 10 x 5 room it spans 0.1 of the box along x but 0.05 along y.
constexpr float headingLength = 0.1f;
constexpr float dotDiameter = 10.0f;
constexpr int labelBoxSize = 20;
// The axis cross starts 25 pixels in from the left and bottom edges. Its lines are 20 pixels long,
// and its letters are centred 28 pixels out, beyond the line ends.
constexpr float axisCrossInset = 25.0f;
constexpr float axisLength = 20.0f;
constexpr float axisLabelDistance = 28.0f;

const juce::Colour background{0xff000000};
const juce::Colour frame{0xffffffff};
const juce::Colour grey{0xff808080};
const juce::Colour sourceLColour{0xff0000ff};
const juce::Colour sourceRColour{0xffff0000};
const juce::Colour listenerColour{0xff9400d3};

// Moves the square's corner back by half the diameter, so the dot is centred on the point.
void fillDot(juce::Graphics& g, juce::Point<float> centre)
{
    g.fillEllipse(centre.x - dotDiameter * 0.5f, centre.y - dotDiameter * 0.5f, dotDiameter, dotDiameter);
}

// The label's box is placed by whole pixels, cut toward zero.
juce::Rectangle<int> labelBox(float left, float top)
{
    return {static_cast<int>(left), static_cast<int>(top), labelBoxSize, labelBoxSize};
}
} // namespace

RoomComponent::RoomComponent(juce::AudioProcessorValueTreeState& parameterState)
    : valueTreeState(parameterState)
{
    // Found once: the timer reads them twenty times a second.
    findParameters();
    // Read once now, so a paint before the first tick shows the current room.
    readParameters();
    // Its black fill covers it wholly: nothing behind it needs painting when it repaints.
    setOpaque(true);
    startTimer(timerIntervalMilliseconds);
}

RoomComponent::~RoomComponent() = default;

void RoomComponent::mouseDown(const juce::MouseEvent& event)
{
    // Remembers the press point, so the first drag step is measured from it and not from where the
    // previous drag ended.
    lastMousePosition = event.getPosition();
}

void RoomComponent::mouseDrag(const juce::MouseEvent& event)
{
    const auto position = event.getPosition();
    const auto delta = position - lastMousePosition;
    lastMousePosition = position;
    // Yaw grows without bound. Only its sine and cosine are used, so turns that differ by whole
    // revolutions look the same.
    yaw = static_cast<float>(delta.x) * radiansPerPixel + yaw;
    // Dragging down 50 pixels from the starting pitch of 0.4 gives 0.65. Once the clamp holds
    // pitch at the limit, yaw still follows horizontal movement.
    pitch = juce::jlimit(-pitchLimit, pitchLimit, static_cast<float>(delta.y) * radiansPerPixel + pitch);
    // No repaint: the view repaints on every timer tick anyway.
}

void RoomComponent::mouseUp(const juce::MouseEvent&)
{
}

void RoomComponent::resized()
{
}

void RoomComponent::timerCallback()
{
    // The values are read before the repaint request, so the next paint shows this tick's values.
    readParameters();
    repaint();
}

void RoomComponent::findParameters()
{
    using namespace ParameterIds;
    const std::pair<const char*, float*> sources[] = {
        {roomSizeX, &roomX},
        {roomSizeY, &roomY},
        {roomSizeZ, &roomZ},
        {ParameterIds::sourceLX, &sourceLX},
        {ParameterIds::sourceLY, &sourceLY},
        {ParameterIds::sourceLZ, &sourceLZ},
        {ParameterIds::sourceRX, &sourceRX},
        {ParameterIds::sourceRY, &sourceRY},
        {ParameterIds::sourceRZ, &sourceRZ},
        {ParameterIds::listenerX, &listenerX},
        {ParameterIds::listenerY, &listenerY},
        {ParameterIds::listenerZ, &listenerZ},
        {ParameterIds::listenerO, &listenerO},
    };
    for (const auto& [identifier, member] : sources)
    {
        const auto* value = valueTreeState.getRawParameterValue(identifier);
        jassert(value != nullptr); // every identifier belongs to both editions' parameter sets
        // In a release build, an identifier the state lacks is skipped: its member keeps its zero
        // start, and nothing is read through a null pointer.
        if (value != nullptr)
            reads.push_back({value, member});
    }
}

void RoomComponent::readParameters()
{
    // These are plain loads with no lock. Each value is current on its own, but the values
    // together need not come from a single moment.
    for (const auto& read : reads)
        *read.member = read.value->load();
}

juce::Point<float> RoomComponent::projectPoint(float x, float y, float z) const
{
    // The 1 keeps the divisor at least 1, so a room of zero size divides by 1 rather than 0. For a
    // 10 x 5 x 3 room the longest side is 10, and kx, ky and kz are 1, 0.5 and 0.3.
    const auto longest = std::max({roomX, roomY, roomZ, 1.0f});
    const auto kx = roomX / longest;
    const auto ky = roomY / longest;
    const auto kz = roomZ / longest;

    // Centred on the room's middle, the longest side spanning 1.
    const auto sx = kx * x - kx * 0.5f;
    const auto sy = ky * y - ky * 0.5f;
    const auto sz = kz * z - kz * 0.5f;

    // Turns the centred point about the vertical axis by yaw; ry is its depth into the screen
    // before the tilt.
    const auto rx = cosYaw * sx - sinYaw * sy;
    const auto ry = sinYaw * sx + cosYaw * sy;
    // Screen height is sz cos(pitch) + ry sin(pitch). At pitch 0 only the height counts, so the
    // floor is seen edge-on.
    const auto up = sz * cosPitch - (-ry) * sinPitch;

    const auto width = static_cast<float>(getWidth());
    const auto height = static_cast<float>(getHeight());
    // Worked example: corner (1, 1, 1) of the 10 x 5 x 3 room, with yaw and pitch both 0, in a 200
    // x 100 view. The centred point is (0.5, 0.25, 0.15), the scale is 80, and the screen point is
    // (140, 38). The height is subtracted because screen y grows downwards.
    const auto scale = static_cast<float>(std::min(getWidth(), getHeight())) * 0.8f;
    return {rx * scale + width * 0.5f, height * 0.5f - scale * up};
}

void RoomComponent::paint(juce::Graphics& g)
{
    // Twenty repaints a second, nearly all of them showing what the last one did.
    picture.draw(g, getWidth(), getHeight(),
                 {roomX, roomY, roomZ, sourceLX, sourceLY, sourceLZ, sourceRX, sourceRY, sourceRZ, listenerX,
                  listenerY, listenerZ, listenerO, pitch, yaw},
                 [this](juce::Graphics& pictureGraphics) { render(pictureGraphics); });
}

void RoomComponent::render(juce::Graphics& g)
{
    g.fillAll(background);
    g.setColour(frame);
    g.drawRoundedRectangle(getLocalBounds().toFloat(), 5.0f, 1.0f);

    // Computed before any projection. projectPoint and drawAxisCross read these members rather
    // than the angles, so without this step they would use the previous paint's values, or 1 and 0
    // on the first paint.
    cosPitch = std::cos(pitch);
    sinPitch = std::sin(pitch);
    cosYaw = std::cos(yaw);
    sinYaw = std::sin(yaw);

    // Corners 0 to 3 run around the floor (z = 0) and 4 to 7 are the ceiling corners above them.
    // The edge list is therefore the floor ring, the ceiling ring and the four uprights.
    const juce::Point<float> corners[] = {projectPoint(0, 0, 0), projectPoint(1, 0, 0), projectPoint(1, 1, 0),
                                          projectPoint(0, 1, 0), projectPoint(0, 0, 1), projectPoint(1, 0, 1),
                                          projectPoint(1, 1, 1), projectPoint(0, 1, 1)};
    constexpr int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                  {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    g.setColour(grey);
    for (const auto& edge : edges)
        g.drawLine({corners[edge[0]], corners[edge[1]]});

    sourceLScreen = projectPoint(sourceLX, sourceLY, sourceLZ);
    sourceRScreen = projectPoint(sourceRX, sourceRY, sourceRZ);
    listenerScreen = projectPoint(listenerX, listenerY, listenerZ);

    // The sources are drawn before the listener, so the listener's dot lies over a source at the
    // same spot.
    drawLabelledDot(g, sourceLScreen, sourceLColour, "L");
    drawLabelledDot(g, sourceRScreen, sourceRColour, "R");

    g.setColour(listenerColour);
    fillDot(g, listenerScreen);
    // 0 degrees faces +y and +90 faces +x: clockwise seen from above.
    const auto heading = -listenerO * degreesToRadians;
    // At 90 degrees the heading is -pi/2, which puts the end at (listenerX + 0.1, listenerY,
    // listenerZ). The offset is in room fractions and is projected like any other point.
    const auto headingEnd = projectPoint(listenerX - std::sin(heading) * headingLength,
                                         listenerY + std::cos(heading) * headingLength, listenerZ);
    g.drawLine({listenerScreen, headingEnd}, 2.0f);

    drawAxisCross(g);
}

void RoomComponent::drawLabelledDot(juce::Graphics& g, juce::Point<float> centre, juce::Colour colour,
                                    const juce::String& label) const
{
    g.setColour(colour);
    fillDot(g, centre);
    // The 20-pixel box starts 10 pixels left of the centre and 20 above it, so the letter is
    // centred 10 pixels above the dot's centre, just beyond its 5-pixel radius.
    g.drawText(label, labelBox(centre.x - 10.0f, centre.y - 20.0f), juce::Justification::centred, true);
}

void RoomComponent::drawAxisCross(juce::Graphics& g) const
{
    const auto originX = axisCrossInset;
    // The origin is measured from the bottom, so the cross stays in the lower-left corner at any
    // height.
    const auto originY = static_cast<float>(getHeight()) - axisCrossInset;
    struct Axis
    {
        float x, y, z;
        const char* name;
    };
    constexpr Axis axes[] = {{1, 0, 0, "X"}, {0, 1, 0, "Y"}, {0, 0, 1, "Z"}};

    g.setColour(grey);
    for (const auto& axis : axes)
    {
        // The projection's turn and tilt without the room's scaling; screen y grows downwards.
        const auto dx = cosYaw * axis.x - sinYaw * axis.y;
        const auto dy = -((sinYaw * axis.x + cosYaw * axis.y) * sinPitch + axis.z * cosPitch);
        g.drawLine(originX, originY, originX + axisLength * dx, originY + axisLength * dy, 2.0f);
        // The letter sits 28 pixels out along the same direction, 8 pixels past the end of the
        // line.
        g.drawText(
            axis.name,
            labelBox(originX + axisLabelDistance * dx - 10.0f, originY + axisLabelDistance * dy - 10.0f),
            juce::Justification::centred, true);
    }
}
