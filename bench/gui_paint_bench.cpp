// Paint cost of each editor control at the size it has in the binaural editor's opening window
// (640 x 600), painted with the software renderer into an image, as the editor's window paints
// them. Controls that repaint themselves on a timer also report "core_percent": the share of one
// core their timer ticks cost at the timer's rate (the room view 20 per second, each progress bar
// 10 per second); a room-view tick reads the parameters and paints.
//
// Peers: the knob and the toggle are also painted with the framework's default look
// (LookAndFeel_V4), the style they replace.
//
// Sizes: the editor's flex layout at 640 x 600 gives the knobs 118 x 116, the toggles 86 x 58, the
// logo 86 x 59, each progress bar 284 x 29, each position pad 250 x 258 and the room view
// 240 x 166 pixels (whole pixels, as the layout truncates).
#include "gui/Head.h"
#include "gui/HorizontalBar.h"
#include "gui/ParameterToggle.h"
#include "gui/RoomComponent.h"
#include "gui/XyPad.h"
#include "gui/ZeltKnob.h"
#include "gui/ZeltLogo.h"
#include "gui/ZeltLookAndFeel.h"
#include "plugin/ReverbAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

namespace
{
/** One measured paint; a function of its own so that instruction counts can be limited to it
    (valgrind --tool=callgrind --toggle-collect='*paintOnce*'). */
[[gnu::noinline]] void paintOnce(juce::Component& component, juce::Image& image,
                                 const std::function<void()>& beforePaint)
{
    if (beforePaint)
        beforePaint();
    juce::Graphics g(image);
    component.paintEntireComponent(g, false);
}

/** Paints the component into an image of its size once per iteration, after `beforePaint` when
    given (what a timer tick does besides repainting); with a repaint rate, adds the share of one
    core that this costs at that rate. */
void measurePaint(benchmark::State& state, juce::Component& component, double repaintsPerSecond = 0.0,
                  const std::function<void()>& beforePaint = {})
{
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true,
                      juce::SoftwareImageType());
    {
        // The first paint loads typefaces and glyphs; the editor pays that once, not per repaint.
        juce::Graphics g(image);
        component.paintEntireComponent(g, false);
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        paintOnce(component, image, beforePaint);
        benchmark::DoNotOptimize(image.getPixelData());
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (repaintsPerSecond > 0.0)
        state.counters["core_percent"] = benchmark::Counter(100.0 * repaintsPerSecond * elapsed.count(),
                                                            benchmark::Counter::kAvgIterations);
}

struct EditorParts
{
    ReverbAudioProcessor processor;
    zelt::ZeltLookAndFeel lookAndFeel;
};

/** The knob with the editor's look, or with the framework's default look as the peer. */
void knob(benchmark::State& state, bool frameworkLook)
{
    EditorParts parts;
    zelt::ZeltKnob knob(parts.processor.valueTreeState, "Room Size X", juce::Colour(0xff008080));
    if (!frameworkLook)
        knob.slider.setLookAndFeel(&parts.lookAndFeel);
    knob.setSize(118, 116);
    measurePaint(state, knob);
    knob.slider.setLookAndFeel(nullptr);
}

void toggle(benchmark::State& state, bool frameworkLook)
{
    EditorParts parts;
    ParameterToggle toggle(parts.processor.valueTreeState, "Update", juce::Colour(0xff00ffff));
    if (!frameworkLook)
        toggle.button.setLookAndFeel(&parts.lookAndFeel);
    toggle.button.setSize(86, 58);
    measurePaint(state, toggle.button);
    toggle.button.setLookAndFeel(nullptr);
}

void logo(benchmark::State& state)
{
    ZeltLogo logo;
    logo.setSize(86, 59);
    measurePaint(state, logo);
}

void progressBar(benchmark::State& state)
{
    const float value = static_cast<float>(state.range(0)) / 100.0f;
    Gui::HorizontalBar bar([value] { return value; });
    bar.stopTimer(); // only the measured paints
    bar.setSize(284, 29);
    measurePaint(state, bar, 10.0);
}
/** The top-view pad as the editor sets it up: listener head with its heading, two source thumbs,
    positions bound through sliders attached to the parameters. */
void positionPad(benchmark::State& state)
{
    EditorParts parts;
    auto& parameters = parts.processor.valueTreeState;
    constexpr std::array<const char*, 7> ids{"ListenerX", "ListenerY", "ListenerO", "SourceLX",
                                             "SourceLY",  "SourceRX",  "SourceRY"};
    constexpr std::array<int, 7> points{0, 0, 0, 1, 1, 2, 2};
    constexpr std::array<int, 7> axes{0, 1, 2, 0, 1, 0, 1};
    std::array<juce::Slider, 7> sliders;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 7> attachments;

    Gui::XyPad pad;
    pad.addHead(juce::Colour(0xff9400d3));
    pad.addThumb(juce::Colour(0xff0000ff));
    pad.addThumb(juce::Colour(0xffff0000));
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        attachments[i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
            parameters, ids[i], sliders[i]);
        pad.bindSlider(&sliders[i], points[i], axes[i]);
    }
    if (auto* head = dynamic_cast<Gui::Head*>(pad.getPoint(0)))
        head->setShowOrientation(true);
    pad.setSize(250, 258);
    measurePaint(state, pad);
}

void roomView(benchmark::State& state)
{
    EditorParts parts;
    RoomComponent room(parts.processor.valueTreeState);
    room.stopTimer(); // only the measured ticks
    room.setSize(240, 166);
    measurePaint(state, room, 20.0, [&room] { room.timerCallback(); });
}
} // namespace

BENCHMARK_CAPTURE(knob, editor_look, false)->Name("Paint/Knob_118x116")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(knob, framework_look, true)
    ->Name("Paint/Knob_118x116_FrameworkLook")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(toggle, editor_look, false)->Name("Paint/Toggle_86x58")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(toggle, framework_look, true)
    ->Name("Paint/Toggle_86x58_FrameworkLook")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(logo)->Name("Paint/Logo_86x59")->Unit(benchmark::kMicrosecond);
// Running (black track and red fill) and complete (green).
BENCHMARK(progressBar)->Name("Paint/ProgressBar_284x29")->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

BENCHMARK(positionPad)->Name("Paint/PositionPad_250x258")->Unit(benchmark::kMicrosecond);
BENCHMARK(roomView)->Name("Paint/RoomViewTick_240x166")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
