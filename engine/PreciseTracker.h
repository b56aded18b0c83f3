// The pitch tracker of the Precise engine: a 1.5 kHz low-pass, decimation to at most 10 kHz, a
// squared difference over a 20 ms window with cumulative-mean normalisation, the first dip
// under a threshold refined by a parabola, a voicing decision, and octave guards: a held track
// and the voice's register. Each estimate is stamped with the input time at the centre of what
// it analysed, so that the shifter can use it where it belongs. Audio thread only;
// setSampleRate while processing is stopped.
#pragma once

#include <array>
#include <cstdint>

namespace halvo {

class PreciseTracker {
public:
    static constexpr int kLagCapacity = 192;          // decimated lags 0..191
    static constexpr int kRingSize = 1024;            // decimated samples kept; a power of two
    static constexpr int kFilteredSize = 16384;       // full-rate filtered samples kept
    static constexpr int kBlockSamples = 16;          // decimated samples per partial sum
    static constexpr int kWindowBlocks = 11;          // the window: 11 blocks, about 20 ms
    static constexpr int kRecords = 128;              // estimates kept, one per millisecond
    static constexpr int kMedianSpan = 11;            // estimates a look-up takes the median of
    static constexpr float kLowestHz = 70.0f;         // longest period searched
    static constexpr float kHighestHz = 1100.0f;      // shortest period searched
    static constexpr float kDecimatedRate = 10000.0f; // the analysis runs at or below this
    static constexpr float kCutoffHz = 1500.0f;

    struct Estimate {
        double centre = 0.0;  // input frame at the centre of the analysed span
        float period = 0.0f;  // full-rate frames; 0 when unvoiced
        float clarity = 0.0f; // 1 - the normalised difference at the chosen lag
        std::int32_t voiced = 0;
    };

    PreciseTracker();
    PreciseTracker(const PreciseTracker&) = delete;
    PreciseTracker& operator=(const PreciseTracker&) = delete;

    void setSampleRate(std::int32_t rate);
    // Silences the history and forgets every estimate; the frame count goes on.
    void clear();

    // One input frame's mono sample.
    void push(float x) {
        // The second stage takes the first stage's output of the frame before, so that the two
        // recursions run side by side: y is the filtered frame before this one.
        const float y = stage2.run(firstStage);
        firstStage = stage1.run(x);
        filteredRing[static_cast<std::size_t>(static_cast<std::uint64_t>(framesPushed - 1) &
                                              (kFilteredSize - 1))] = y;
        ++framesPushed;
        if (++phase >= factor) {
            phase = 0;
            pushDecimated(y);
        }
    }
    // Analyses the latest window and keeps the estimate; returns it.
    const Estimate& estimate();
    // The median of the voiced estimates about time (input frames), voiced when more than a
    // quarter of them are: the window decides a voice's onset and end a little late and early,
    // and the voice is there already. Past the newest estimate the newest ones stand.
    Estimate at(double time) const;

    // The low-passed input at full rate, frame i (kept for the last kFilteredSize frames up to
    // the frame before the latest).
    float filtered(std::int64_t i) const {
        return filteredRing[static_cast<std::size_t>(static_cast<std::uint64_t>(i) &
                                                     (kFilteredSize - 1))];
    }
    std::int64_t frames() const { return framesPushed; }
    std::int32_t decimation() const { return factor; }
    float longestPeriod() const { return static_cast<float>(maxLag * factor); }

    // The per-sample update of every lag's partial sum: vector (four or eight wide) and scalar
    // forms, equal bits.
    void accumulate(float z);
    void accumulateReference(float z);
    // The sums of the window's full blocks, lag by lag, when a block has filled: vector and
    // scalar forms, equal bits.
    void sumBlocks();
    void sumBlocksReference();
    // The normalised difference of lags 1 to lags - 1 from the window's sums (diff and norm
    // hold lags + 3 values): vector and scalar forms, equal bits.
    void normalise(const float* diff, float* norm, std::int32_t lags) const;
    void normaliseReference(const float* diff, float* norm, std::int32_t lags) const;
    bool useVector = true;
    bool useEightWide = false; // set where the processor runs the eight-wide kernels

private:
    struct Biquad {
        float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        float run(float x) {
            // The latest output enters last, so that one sample waits for the next only
            // through a product and a difference.
            const float y = b0 * x + b1 * x1 + b2 * x2 - a2 * y2 - a1 * y1;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    static void runningSums(const float* diff, float* sums, std::int32_t lags);
    void pushDecimated(float y);
    // Lags 0 to maxLag + 1 (the last one for the parabola), rounded up to a multiple of four.
    std::int32_t summedLags() const { return (maxLag + 5) & ~3; }
    // The deepest dip within about 3 % of lag at.
    std::int32_t deepestNear(const float* norm, std::int32_t at, std::int32_t last) const;
    std::int32_t choose(const float* norm, std::int32_t first, std::int32_t last) const;

    std::int32_t sampleRate = 44100;
    std::int32_t factor = 4;
    std::int32_t phase = 0; // full-rate frames since the last decimated sample
    std::int32_t minLag = 10;
    std::int32_t maxLag = 157;
    double filterDelay = 0.0; // frames the low-pass delays the voice by
    Biquad stage1, stage2;
    float firstStage = 0.0f; // the first stage's latest output
    std::int64_t framesPushed = 0;

    // Decimated samples, followed by a copy of the ring's first kLagCapacity entries so that
    // the samples one to kLagCapacity before any position read forwards without wrapping.
    alignas(16) std::array<float, kRingSize + kLagCapacity + 4> ring{};
    std::int32_t ringIndex = 0;
    // Partial sums of (z[j] - z[j - lag])^2 (lag 0: z[j]^2), one row per block of the window
    // and the block being filled.
    alignas(16) std::array<std::array<float, kLagCapacity>, kWindowBlocks> blocks{};
    alignas(16) std::array<float, kLagCapacity> current{};
    alignas(16) std::array<float, kLagCapacity> fullBlocks{}; // the sum of blocks, lag by lag
    std::int32_t blockFill = 0;
    std::int32_t blockIndex = 0;
    std::int32_t blocksFilled = 0;

    alignas(16) std::array<float, kFilteredSize> filteredRing{};

    std::array<Estimate, kRecords> records{};
    std::int32_t newest = -1; // index of the newest record
    std::int32_t recordCount = 0;

    // Octave guard: the lag the track holds and how long a jump away from it has lasted.
    float heldLag = 0.0f;
    std::int32_t sinceVoiced = 1000;
    std::int32_t jumpRun = 0;
    std::int32_t heldRun = 0; // voiced estimates the held track has lasted
    std::int32_t previousVoiced = 0;
    float peakEnergy = 0.0f; // the loudest recent window's mean square, falling slowly
    // The voice's register: a falling sum of the clear estimates' log2 lags, and their count.
    float registerLog = 0.0f;
    float registerWeight = 0.0f;
};

} // namespace halvo
