// The Precise engine's resynthesis: pitch marks placed on the analysed periods of a delayed
// copy of the input, and grains centred on output marks spaced by the target period, each one
// interpolated between the two analysed periods around its place in time. Unvoiced stretches
// are cut into grains that overlap to unity, so noise passes through unchanged in pitch.
// Audio thread only; setSampleRate and clear while processing is stopped.
#pragma once

#include "PreciseTracker.h"

#include <array>
#include <cstdint>

namespace halvo {

class PreciseShifter {
public:
    static constexpr int kRingFrames = 16384;    // stereo input kept; a power of two
    static constexpr int kSumFrames = 16384;     // output frames the grains are summed into ahead
    static constexpr int kMarks = 512;           // pitch marks kept
    static constexpr int kSources = 6;           // analysed periods one grain blends
    static constexpr std::int32_t kDelay = 1800; // frames from input to output at 44.1 kHz
    static constexpr double kReferenceRate = 44100.0;

    // How the target note follows the source note, set by the voice changer at every
    // estimate: a held key's note, the robot note, or the source moved by the offset.
    struct Steering {
        float offset = 0.0f;
        float keyNote = 0.0f;
        float robotNote = 48.0f;
        bool keyHeld = false;
        bool robot = false;
    };

    explicit PreciseShifter(const PreciseTracker& tracker) : tracker(tracker) {}
    PreciseShifter(const PreciseShifter&) = delete;
    PreciseShifter& operator=(const PreciseShifter&) = delete;

    void setSampleRate(std::int32_t rate);
    void clear();

    // Takes the input frame the tracker has just been given and replaces it with the output
    // frame delay() frames behind it.
    void processFrame(float& left, float& right) {
        store(frame, left, right);
        const std::int64_t newest = frame;
        ++frame;
        const double now = static_cast<double>(newest - delayFrames); // the output's input time
        newestFrame = newest;
        launchTime = now;
        // The marks and launches fall due at times known from the last ones.
        if (now > markDue || now >= launchDue) {
            advance(newest, now);
        }
        // The grains launched before now are all in the sum.
        Frame& out = sum[static_cast<std::size_t>(static_cast<std::uint64_t>(newest - delayFrames) &
                                                  (kSumFrames - 1))];
        left = out.left;
        right = out.right;
        out = Frame{0.0f, 0.0f};
    }

    // Frames from an input frame to the output frame made from it.
    std::int32_t delay() const { return delayFrames; }

    Steering steering;
    float formantRatio = 1.0f;
    float referencePitch = 440.0f;

    struct Frame {
        float left;
        float right;
    };
    // A grain: its place, the analysed periods it blends and its length.
    struct Voice {
        double centre = 0.0;                  // output time of the grain's centre
        std::array<double, kSources> from{};  // input times of the analysed periods' marks
        std::array<float, kSources> weight{}; // and their shares
        std::int32_t sources = 0;
        float half = 0.0f; // half length in output frames
        float rate = 1.0f; // input frames read per output frame
    };

    // Adds a grain, windowed, into the output sum over its frames after the output time now:
    // vector and scalar forms, equal bits.
    void addGrain(const Voice& v, double now);
    void addGrainReference(const Voice& v, double now);
    bool useVector = true;
    // The output sum of output time t (the next kSumFrames frames are kept).
    Frame summed(std::int64_t t) const {
        return sum[static_cast<std::size_t>(static_cast<std::uint64_t>(t) & (kSumFrames - 1))];
    }
    // Writes input frame i into the ring.
    void store(std::int64_t i, float left, float right) {
        const auto at = static_cast<std::size_t>(static_cast<std::uint64_t>(i) & (kRingFrames - 1));
        ring[at] = Frame{left, right};
        if (at == 0) {
            ring[kRingFrames] = ring[0];
        }
    }

private:
    struct Mark {
        double at = 0.0;
        std::int32_t voiced = 0; // the period from this mark to the next was voiced
    };

    // The frames a grain adds to, from its first after now to its last.
    struct GrainSpan {
        std::int64_t first = 0;
        std::int64_t last = -1;
        std::int64_t origin = 0; // first rounded down to a multiple of four
        float inverse = 1.0f;    // of the half length
    };
    // Where a chunk of a grain starts: its offset from the centre and, in every analysed
    // period, the frame before its first read and the fraction past it.
    struct ChunkStart {
        float u = 0.0f;
        std::array<std::int64_t, kSources> base{};
        std::array<float, kSources> offset{};
    };
    static constexpr std::int64_t kChunk = 64; // a multiple of four
    GrainSpan span(const Voice& v, double now) const;
    void chunkStart(const Voice& v, std::int64_t c, ChunkStart& out) const;
    float y(std::int64_t i) const { return tracker.filtered(i); }
    bool placeMark(std::int64_t newest);
    // The normalised difference of the half-length stretches about at and at + spacing.
    float match(std::int64_t at, std::int32_t spacing, std::int32_t half) const;
    // The spacing near period at which the waveform after at best repeats it.
    double bestSpacing(std::int64_t at, float period, std::int32_t half, float& score) const;
    void launch(double at);
    // Places the marks and launches the grains that have fallen due.
    void advance(std::int64_t newest, double now);
    // How far past the output time the newest mark must lie.
    double markReach() const;
    float noteOfPeriod(double period) const;

    const PreciseTracker& tracker;
    float sampleRate = 44100.0f;
    std::int32_t delayFrames = kDelay;
    float grainCap = 512.0f; // longest half grain, output frames
    float unvoicedSpacing = 176.0f;
    // The input, and after it a copy of its first frame, so that a frame and the next one are
    // always side by side.
    alignas(16) std::array<Frame, kRingFrames + 2> ring{};
    alignas(16) std::array<Frame, kSumFrames> sum{}; // the grains summed, by output time
    std::int64_t frame = 0;                          // the next input frame
    std::int64_t newestFrame = 0;
    double lastSpacing = 0.0; // between the two latest output marks
    std::array<Mark, kMarks> marks{};
    std::int32_t markHead = 0; // index of the newest mark
    std::int32_t markCount = 0;
    double nextOutputMark = 0.0;
    double markDue = 0.0;        // marks are placed once the output time passes this
    double launchDue = 0.0;      // and the next grain launched once it reaches this
    bool previousVoiced = false; // the newest mark ends a voiced period
    bool onPulse = false;        // the newest mark sits on a pulse of a voiced stretch
    double launchTime = 0.0;     // the output time at which launch is called
    float lastHalf = 0.0f;       // of the latest grain
};

} // namespace halvo
