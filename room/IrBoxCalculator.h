#pragma once

#include "room/HrirTableSet.h"
#include "room/OnePoleLanes.h"
#include "room/RoomParameters.h"
#include "room/WorkLanes.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// One-pole high-pass in place: samples[0] is kept, then y[n] = a * (y[n - 1] + x[n] - x[n - 1]) with
// a = RC / (1 / sampleRate + RC) and RC = 1 / (2 pi cutoffHz). Does nothing for a null pointer or
// fewer than two samples. Real-time safe.
void highPassFilter(float* samples, int count, float cutoffHz, float sampleRate) noexcept;

// The filter pass over every computed response: a fourth-order Butterworth high-pass at 15 Hz
// (-3 dB at 15 Hz, 24 dB per octave below), run forward from silence in double precision. The
// images of a room sum to a large slowly varying offset; a one-pole high-pass leaves most of that
// energy below 10 Hz, where it takes headroom and drives woofers without being heard. Does nothing
// for a null pointer, a count below 1 or a sample rate that leaves 15 Hz no room below Nyquist.
void removeInfrasound(float* samples, int count, float sampleRate) noexcept;

// Worker thread that computes one share of a source's room impulse response by the image-source
// method: every mirror image (x, y, z) with x in [xStart, xEnd) and y, z in 1 - maxOrder ...
// maxOrder - 1 adds a low-passed pickup kernel (or head-related pair) into *output at its arrival
// time. Render modes 2 and 3 write two channels, mode 13 four (W, Y, Z, X).
//
// Threading contract:
// - The engine sets every input (the setters and the four public fields) only while the thread is
//   stopped, then raises the running flag and calls startThread(). The flag, the output buffer and
//   the head-related tables belong to the engine, which outlives the calculator; the tables must
//   not change while the thread runs.
// - run() stores false into the running flag with release ordering after its last write to the
//   output buffer, then calls the finished callback; readers load the flag with acquire ordering
//   and may then read the buffer.
// - getProgress() may be called from any thread at any time (relaxed atomic).
// - An exit request (signalThreadShouldExit / stopThread) ends the computation at the next x step;
//   the partial buffer is still filtered and the flag still drops.
class IrBoxCalculator : public juce::Thread
{
public:
    // The attenuation 1 / distance takes distances below this as this, so a source on or next to
    // the listener gains at most +12 dB instead of growing without bound (+39 dB at 1 cm), which
    // would endanger ears and speakers. Only the direct image can come that close; the arrival
    // still uses the true distance.
    static constexpr float minimumDistance = 0.25f;

    IrBoxCalculator();
    ~IrBoxCalculator() override; // stops the thread, waiting without a time limit

    void setRunningFlag(std::atomic<bool>* flag) noexcept;
    // Called on the calculator's thread right after it has dropped its running flag, so that a
    // waiting transfer wakes at once instead of polling. Set only while the thread is stopped.
    void setFinishedCallback(std::function<void()> callback);
    void setOutput(juce::AudioBuffer<float>* buffer) noexcept;
    void setIncludeDirect(bool include) noexcept;
    // The tables of the binaural images; their tap count is also the length of every pickup kernel.
    void setHrirTables(const HrirTableSet* tables) noexcept;
    void setParameters(const RoomParameters& record) noexcept;
    void resetProgress() noexcept;
    float getProgress() const noexcept;

    // Shares mode (room/WorkLanes.h): instead of the slice in the public fields, the calculator
    // takes shares of computation `generation` one after another until none remains, each with
    // the slice, length, buffer, flag and progress that the share names. Set only while the thread
    // is stopped; null returns to the single slice of the public fields.
    void setLanes(WorkLanes* lanes, std::uint32_t generation) noexcept;

    // Test seam: with the jitter off every image arrives exactly at its travel time, so runs can be
    // compared sample for sample. On by default; set only while the thread is stopped.
    void setArrivalJitterEnabled(bool enabled) noexcept;

    // The seed of the jitter of one column x of the image grid: a hash of every field of the record,
    // the column, the order and whether the direct image is included. The same settings therefore
    // give the same response bit for bit, however the grid is cut into slices.
    static std::int64_t jitterSeed(const RoomParameters& record, int x, int maxOrder,
                                   bool includeDirect) noexcept;

    void run() override;

    // The slice of the image grid and the output length, written by the engine while stopped.
    int maxOrder = 0; // y and z run over 1 - maxOrder ... maxOrder - 1
    int xStart = 0;   // first x index of the slice
    int xEnd = 0;     // one past the last x index
    int irLength = 0; // output length in samples

private:
    // The slice of the public fields into the output: computed, filtered, flag dropped, callback.
    void computeShare();
    void computePlanarIR();
    void computeSpatialIR();
    void computeAmbisonicIR();
    void computePickupIR(bool spatial);

    // Filters kernelLength samples of input into output with a one-pole low-pass whose cut-off is
    // 20 kHz * e^(-hfDamping * order).
    void lowPassKernel(const float* input, float* output, int sampleRate, float hfDamping,
                       int order) noexcept;
    // dest[i] += gain * kernel[i] for i < kernelLength; returns kernelLength.
    int addScaledKernel(float* dest, const float* kernel, float gain) noexcept;

    // Common frame of the computations: work buffers, output size, per-order tables. False when the
    // engine has not wired the calculator (then nothing is touched).
    bool beginComputation(int numChannels, int impulseIndex, bool spatial);
    // Frees the per-run tables below once the run's response is complete.
    void releaseRunTables() noexcept;
    template<typename RenderImage>
    void visitImages(bool spatial, float jitterSeconds, RenderImage&& renderImage);
    const float* pickupKernel(int order) const noexcept;

    // Binaural images wait in batches of eight so that their sixteen kernel filters run side by side
    // (onePoleLowPassLanes); the batch is added in visiting order, so the sums are unchanged.
    struct PendingBinauralImage
    {
        const float* left = nullptr;
        const float* right = nullptr;
        float coefficient = 0.0f; // the low-pass d of the image's order
        float gain = 0.0f;
        int arrival = 0;
    };
    static constexpr int binauralBatchCapacity = onePoleLaneCount / 2;
    void flushBinauralBatch(float* left, float* right) noexcept;
    float* binauralKernel(std::size_t lane) noexcept;

    RoomParameters parameters;
    std::atomic<float> progress{0.0f};
    std::atomic<float>* progressTarget = &progress; // the share's progress in shares mode
    WorkLanes* lanes = nullptr;
    std::uint32_t laneGeneration = 0;
    std::atomic<bool>* runningFlag = nullptr;
    std::function<void()> finishedCallback;
    juce::AudioBuffer<float>* output = nullptr;
    bool includeDirect = false;
    const HrirTableSet* hrirTables = nullptr;
    juce::Random random;
    bool jitterEnabled = true;

    // Per run: the tables' tap count, read once; the kernel input (a single 1.0); and
    // (1 - damping)^order, the low-pass coefficient and the low-passed pickup kernel of every order
    // the slice can reach. The tables are filled before the image loops, which allocate nothing,
    // and freed at the end of the run: an instance spends most of its life between runs, and with
    // low damping the kernels of every order take hundreds of kilobytes per calculator.
    int kernelLength = 0;
    std::vector<float> kernelInput;
    std::vector<double> attenuationByOrder;
    std::vector<float> lowPassCoefficientByOrder;
    std::vector<float> pickupKernelsByOrder;
    std::array<PendingBinauralImage, binauralBatchCapacity> binauralBatch{};
    int binauralBatchSize = 0;
    // Lane i's filtered response at i * kernelLength.
    std::vector<float> binauralKernels;
};
