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
    static constexpr int kMarks = 512;           // pitch marks kept
    static constexpr int kVoices = 32;           // grains sounding at once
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
    void processFrame(float& left, float& right);

    // Frames from an input frame to the output frame made from it.
    std::int32_t delay() const { return delayFrames; }

    Steering steering;
    float formantRatio = 1.0f;
    float referencePitch = 440.0f;

private:
    struct Frame {
        float left;
        float right;
    };
    struct Mark {
        double at = 0.0;
        std::int32_t voiced = 0; // the period from this mark to the next was voiced
    };
    struct Voice {
        double centre = 0.0;                  // output time of the grain's centre
        std::array<double, kSources> from{};  // input times of the analysed periods' marks
        std::array<float, kSources> weight{}; // and their shares
        std::int32_t sources = 0;
        float half = 0.0f; // half length in output frames
        float rate = 1.0f; // input frames read per output frame
    };

    Frame input(double at) const;
    float y(std::int64_t i) const { return tracker.filtered(i); }
    bool placeMark(std::int64_t newest);
    // The normalised difference of the half-length stretches about at and at + spacing.
    float match(std::int64_t at, std::int32_t spacing, std::int32_t half) const;
    // The spacing near period at which the waveform after at best repeats it.
    double bestSpacing(std::int64_t at, float period, std::int32_t half, float& score) const;
    void launch(double at);
    float noteOfPeriod(double period) const;

    const PreciseTracker& tracker;
    float sampleRate = 44100.0f;
    std::int32_t delayFrames = kDelay;
    float grainCap = 512.0f; // longest half grain, output frames
    float unvoicedSpacing = 176.0f;
    alignas(16) std::array<Frame, kRingFrames> ring{};
    std::int64_t frame = 0; // the next input frame
    std::int64_t newestFrame = 0;
    double lastSpacing = 0.0; // between the two latest output marks
    std::array<Mark, kMarks> marks{};
    std::int32_t markHead = 0; // index of the newest mark
    std::int32_t markCount = 0;
    double nextOutputMark = 0.0;
    bool previousVoiced = false; // the newest mark ends a voiced period
    bool onPulse = false;
    std::int32_t heldPeriods = 0; // marks placed at the spacing before against the tracker // the
                                  // newest mark sits on a pulse of a voiced stretch
    std::array<Voice, kVoices> voices{}; // the first activeVoices sound
    std::int32_t activeVoices = 0;
    double launchTime = 0.0; // the output time at which launch is called
    float lastHalf = 0.0f;   // of the latest grain
};

} // namespace halvo
