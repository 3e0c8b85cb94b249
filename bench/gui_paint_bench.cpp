// Paint cost of each editor control at the size it has in the binaural editor's opening window
// (640 x 600), painted with the software renderer into an image, as the editor's window paints
// them. Controls that repaint themselves on a timer also report "core_percent": the share of one
// core their repaints cost at their timer's rate (each progress bar 10 per second).
//
// Sizes: the editor's flex layout at 640 x 600 gives the knobs 118 x 116, the toggles 86 x 58, the
// logo 86 x 59 and each progress bar 284 x 29 pixels (whole pixels, as the layout truncates).
#include "gui/HorizontalBar.h"
#include "gui/ParameterToggle.h"
#include "gui/ZeltKnob.h"
#include "gui/ZeltLogo.h"
#include "gui/ZeltLookAndFeel.h"
#include "plugin/ReverbAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
/** Paints the component into an image of its size once per iteration; with a repaint rate, adds
    the share of one core that painting at that rate takes. */
void measurePaint(benchmark::State& state, juce::Component& component, double repaintsPerSecond = 0.0)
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
        juce::Graphics g(image);
        component.paintEntireComponent(g, false);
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

void knob(benchmark::State& state)
{
    EditorParts parts;
    zelt::ZeltKnob knob(parts.processor.valueTreeState, "Room Size X", juce::Colour(0xff008080));
    knob.slider.setLookAndFeel(&parts.lookAndFeel);
    knob.setSize(118, 116);
    measurePaint(state, knob);
    knob.slider.setLookAndFeel(nullptr);
}

void toggle(benchmark::State& state)
{
    EditorParts parts;
    ParameterToggle toggle(parts.processor.valueTreeState, "Update", juce::Colour(0xff00ffff));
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
} // namespace

BENCHMARK(knob)->Name("Paint/Knob_118x116")->Unit(benchmark::kMicrosecond);
BENCHMARK(toggle)->Name("Paint/Toggle_86x58")->Unit(benchmark::kMicrosecond);
BENCHMARK(logo)->Name("Paint/Logo_86x59")->Unit(benchmark::kMicrosecond);
// Running (black track and red fill) and complete (green).
BENCHMARK(progressBar)->Name("Paint/ProgressBar_284x29")->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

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
