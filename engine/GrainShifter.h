// The pitch and formant shifter: pitch-synchronous overlap-add of grains cut from a delayed
// copy of the input. Audio thread only; formantRatio and delayLength may be stored from the
// thread that changes a parameter, between two frames.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace halvo {

class GrainShifter {
public:
    static constexpr int kDelayFrames = 44100;      // one second at 44.1 kHz
    static constexpr int kSlots = 16;               // grain slots
    static constexpr int kSlotFrames = 2048;        // frames per slot
    static constexpr int kVoices = 16;              // playback voices
    static constexpr float kCaptureLimit = 2000.0f; // a capture stage ends here at the latest
    static constexpr int kIdle = -1;                // capture states
    static constexpr int kStart = 2;
    static constexpr int kFirstPeriod = 3;
    static constexpr int kTail = 4;
    static constexpr std::int32_t kFree = -1; // a free voice or slot

    struct Frame {
        float left;
        float right;
    };

    GrainShifter() = default;
    GrainShifter(const GrainShifter&) = delete;
    GrainShifter& operator=(const GrainShifter&) = delete;

    // Takes one input frame and replaces it with one output frame.
    void processFrame(float& left, float& right);
    // Silences the delay line and the grains; voices, machines and clocks go on.
    void clear();

    // frequency(note) = referencePitch x 2^((note - 69) / 12); a negative note counts as -1 Hz.
    float frequency(float note) const;

    std::atomic<std::int32_t> delayLength{1};
    std::array<Frame, kDelayFrames> delayLine{};
    std::int32_t delayWriteIndex = 0;
    std::array<std::array<Frame, kSlotFrames>, kSlots> grainStore{};
    std::array<std::int32_t, kSlots> grainLength = filled<std::int32_t>(100);
    std::array<float, kSlots> targetPeriod = filled(88.2f);
    std::array<float, kSlots> sourcePeriod{};
    std::array<float, kSlots> captureEnd{};
    std::array<float, kSlots> fadeLength = filled(10.0f);
    std::array<float, kSlots> fadeOutStart = filled(90.0f);
    std::array<float, kSlots> startOffset{};
    std::array<std::int32_t, 2> captureState{kStart, kIdle};
    std::array<float, 2> capturePhase{0.0f, 0.0f};
    std::array<std::int32_t, 2> captureSlot{0, 1};
    std::int32_t lastGrain = 1;
    std::array<std::int32_t, kVoices> voiceSlot = filled<std::int32_t>(kFree);
    float sampleRate = 44100.0f;
    float launchClock = 0.0f;
    float launchSpacing = 88.2f;
    std::atomic<float> formantRatio{1.0f};
    float playbackRate = 1.0f;
    std::array<float, kVoices> voicePosition = filled(-1.0f);
    float sourceNote = 60.0f;
    float targetNote = 60.0f;
    float referencePitch = 440.0f;

    // How late the newest launch plays the delayed input, at the middle of its grain, in
    // frames; bookkeeping for a dry share that follows the voice, which changes no output.
    float launchLag = 0.0f;
    std::uint32_t frameClock = 0; // frames processed, wrapping
    std::array<std::uint32_t, kSlots> captureStartClock{};

private:
    template <typename T, std::size_t N = kSlots> static constexpr std::array<T, N> filled(T v) {
        std::array<T, N> a{};
        a.fill(v);
        return a;
    }
    void runCapture(int machine, const Frame& delayed);
    std::int32_t freeSlot() const;
};

static_assert(std::atomic<std::int32_t>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);

} // namespace halvo
