// The pitch detector: a 200 Hz low-pass, then a leaky average magnitude difference over 96
// candidate periods a quarter tone apart from note 38 up, read once per millisecond as a
// fractional MIDI note. Audio thread only; setSampleRate comes while processing is stopped.
#pragma once

#include "frame/Capacities.h"

#include <array>
#include <cstdint>

namespace halvo {

class PitchDetector {
public:
    static constexpr int kCandidates = 96;
    static constexpr int kHistorySize = 16384; // a power of two: the ring index is masked
    static constexpr int kHistoryMask = kHistorySize - 1;
    static constexpr float kLowestNote = 38.0f;       // candidate 0; candidate k is note 38 + k / 2
    static constexpr float kRestingSemitones = 40.0f; // smoothed estimate after construction
    static constexpr int kHarmonicOffsets = 4;
    // The longest run that pushBlock analyses in one pass: a slice.
    static constexpr int kRunFrames = kMaxSliceFrames;

    PitchDetector();
    PitchDetector(const PitchDetector&) = delete;
    PitchDetector& operator=(const PitchDetector&) = delete;

    // Rebuilds the lag table, the time constant and the low-pass for the rate; also used to
    // rebuild the lag table after referencePitch changes.
    void setSampleRate(std::int32_t rate);
    void setTimeConstant(float seconds);

    // Filters one sample into the history and updates all accumulators, four at a time.
    void pushSample(float x);
    // The same with one candidate at a time: the reference the vector loop must match bit for
    // bit.
    void pushSampleReference(float x);
    // Called where a block stops for an estimate, with the samples of the block taken so far.
    using StopHandler = void (*)(void* context, std::int32_t samples);
    // count calls of pushSample in one, with the same bits: the samples are filtered first,
    // then each candidate's differences are taken several samples at a time and summed several
    // candidates at a time, every step in its own order. After stops[i] samples (ascending,
    // 1..count) the accumulators are as those calls leave them and atStop runs; it may call
    // estimate.
    void pushBlock(const float* x, std::int32_t count, const std::int32_t* stops = nullptr,
                   std::int32_t stopCount = 0, StopHandler atStop = nullptr,
                   void* context = nullptr);

    // The detected note; voiced becomes 1 for a voiced estimate, 0 otherwise.
    float estimate(std::int32_t& voiced);

    // The estimate's scan for the smallest accumulator among the scanned candidates (the
    // lowest index on a tie), updating best and min where one is below min; with sum, also
    // their sum in an order of its own (not a number where there is none); and its scalar
    // reference.
    void scanMinimum(std::int32_t& best, float& min, float* sum = nullptr) const;
    void scanMinimumReference(std::int32_t& best, float& min) const;

    // Zeroes history and accumulators and rests the smoothed estimate; the ring position, the
    // lag table, the filter state and the previous candidate stay.
    void clear();

    // The ring, followed by a copy of its first kRunFrames entries: a sample and the one before
    // it, (j - 1) mod 16384 and j, and a run of up to kRunFrames such pairs starting anywhere
    // in the ring, lie side by side and load as vectors.
    alignas(16) std::array<float, kHistorySize + kRunFrames> history{};
    std::int32_t historyIndex = 0;
    // The lag and accumulator arrays, each 16-byte aligned so that the vector loop reads four
    // consecutive entries of each at a time.
    alignas(16) std::array<std::int32_t, kCandidates> lagInt{};
    alignas(16) std::array<float, kCandidates> lagFrac{};
    alignas(16) std::array<float, kCandidates> accumulators{};

    // Direct form I biquad: coefficients, then state.
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    float referencePitch = 440.0f;
    float responsiveness = 1.0f;
    float timeConstant = 0.1f;
    float decay = 0.999f;
    std::int32_t sampleRate = 44100;
    float smoothedSemitones = kRestingSemitones;
    std::int32_t previousIndex = -1;

    // slope[j] = history[j] - history[j + 1], the (b - a) of each pair, kept with the ring and
    // its copy by every sample written; pushBlock reads it.
    alignas(16) std::array<float, kHistorySize + kRunFrames> slope{};
    // The longest run that pushBlock may filter before it reads: a candidate whose lag, taken
    // around the ring, reaches a position that the run writes later must see it unwritten.
    // kRunFrames unless a lag comes within kRunFrames of a multiple of the ring (above about
    // 1.2 MHz), set with the lag table.
    std::int32_t longestRun = kRunFrames;
    // pushBlock takes eight candidates by eight samples at a time where the processor has AVX,
    // else four by four; set at construction (a test may choose the four-wide kernel).
    bool eightWide = false;
    // The estimate sums the mean in order at once, without first bounding it from a quicker sum
    // (a test compares the two).
    bool exactMean = false;

    // The stops that a block's runs meet, as the accumulator loops see them.
    struct RunStops;

private:
    // The low-pass and the ring writes of count samples, shared by the accumulator loops.
    void filterIntoHistory(const float* x, std::int32_t count);
    // Its body, built once in the SSE encoding and, for processors with AVX, once in the VEX
    // one (inlined into filterIntoHistoryVex), whose three-operand forms need none of the
    // former's register copies.
    void filterRun(const float* x, std::int32_t count);
    void filterIntoHistoryVex(const float* x, std::int32_t count);

    // What the estimate chooses by comparisons with the mean.
    struct Choice {
        std::int32_t best;
        float min;
        bool rejected, weak;
    };
    // The harmonic check, the refinement, the rejection and the weak voicing, from the scan's
    // best and min in c, for a mean known to lie in [meanLo, meanHi]; false, with c as it was,
    // where a comparison cannot be told within those bounds.
    bool choose(float meanLo, float meanHi, Choice& c) const;
    // That sum, added one by one.
    float inOrderSum() const;
    // pushBlock for one run of at most longestRun samples.
    void pushRun(const float* x, std::int32_t count, RunStops& stops);
};

// Each group tests a fundamental h times above the current candidate (h = 11 down to 2): the
// candidate offsets of that fundamental's first four period multiples. A group whose first
// offset is 0 ends the table.
inline constexpr std::int32_t kHarmonicGroups[][PitchDetector::kHarmonicOffsets] = {
    {83, 59, 45, 35}, {80, 56, 42, 32},  {76, 52, 38, 28},   {72, 48, 34, 24},
    {67, 43, 29, 19}, {62, 38, 24, 14},  {56, 32, 18, 8},    {48, 24, 10, 0},
    {38, 14, 0, -10}, {24, 0, -14, -24}, {0, -24, -38, -48},
};

} // namespace halvo
