// The pitch and formant shifter: pitch-synchronous overlap-add of grains cut from a delayed
// copy of the input. processFrame and processBlock on the audio thread; formantRatio and
// delayLength may be stored from the thread that changes a parameter, between two frames (or
// blocks); setSampleRate while processing is stopped.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace halvo {

class GrainShifter {
public:
    static constexpr int kDelayFrames = 44100;      // one second at 44.1 kHz
    static constexpr int kSlots = 16;               // grain slots
    static constexpr int kSlotFrames = 2048;        // frames per slot up to kSizedRate
    static constexpr int kVoices = 16;              // playback voices
    static constexpr float kCaptureLimit = 2000.0f; // a capture stage ends here at the latest
    // Above this rate the slots and the capture limit grow with the rate, so that a voice's
    // period still fits a grain.
    static constexpr float kSizedRate = 192000.0f;
    static constexpr double kLargestSizedRate = 8388607.0; // the highest rate a host can set
    // processBlock works through its frames this many at a time (its work arrays, on the
    // stack, take about 33 KB).
    static constexpr int kChunkFrames = 128;
    static constexpr int kIdle = -1; // capture states
    static constexpr int kStart = 2;
    static constexpr int kFirstPeriod = 3;
    static constexpr int kTail = 4;
    static constexpr std::int32_t kFree = -1; // a free voice or slot

    struct Frame {
        float left;
        float right;
    };
    // New source and target notes, set before the frame of that index in a block.
    struct NoteChange {
        std::int32_t frame;
        float sourceNote;
        float targetNote;
    };

    GrainShifter();
    GrainShifter(const GrainShifter&) = delete;
    GrainShifter& operator=(const GrainShifter&) = delete;

    // Sets sampleRate and sizes the slots and the capture limit for it: kSlotFrames and
    // kCaptureLimit up to kSizedRate, both times rate / kSizedRate above it. Allocates when the
    // size changes. Slots that are resized start silent.
    void setSampleRate(float rate);

    // Takes one input frame and replaces it with one output frame.
    void processFrame(float& left, float& right);
    // count calls of processFrame in one, with the same bits: the frames' control steps
    // (delay, capture, clocks, voice positions and launches) in order first, then each voice's
    // samples several frames at a time, summed voice by voice. The outputs may be the inputs.
    // The note changes, in frame order, take effect as if set between the frames.
    void processBlock(const float* left, const float* right, float* outLeft, float* outRight,
                      std::int32_t count, const NoteChange* changes = nullptr,
                      std::int32_t changeCount = 0);
    // Silences the delay line and the grains; voices, machines and clocks go on.
    void clear();

    // frequency(note) = referencePitch x 2^((note - 69) / 12); a negative note counts as -1 Hz.
    float frequency(float note) const;

    std::atomic<std::int32_t> delayLength{1};
    std::array<Frame, kDelayFrames> delayLine{};
    std::int32_t delayWriteIndex = 0;
    // kSlots slots of slotFrames frames, slot after slot.
    std::vector<Frame> grainStore;
    std::int32_t slotFrames = kSlotFrames;
    float captureLimit = kCaptureLimit;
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
    Frame* slot(std::size_t s) {
        return grainStore.data() + s * static_cast<std::size_t>(slotFrames);
    }
    const Frame* slot(std::size_t s) const {
        return grainStore.data() + s * static_cast<std::size_t>(slotFrames);
    }

    // How late the newest launch plays the delayed input, at the middle of its grain, in
    // frames; bookkeeping for a dry share that follows the voice, which changes no output.
    float launchLag = 0.0f;
    // The launches of the last processBlock: their frames in the block and their lags.
    static constexpr int kLaunchRecord = 256;
    std::array<std::int32_t, kLaunchRecord> launchFrame{};
    std::array<float, kLaunchRecord> launchFrameLag{};
    std::int16_t launchCount = 0; // up to kLaunchRecord
    // Whether processBlock renders eight frames at a time (where the processor runs the AVX
    // kernels; the default) or four; the bits are the same. Beside launchCount, so that the
    // shifter takes no more room than it did before the choice.
    bool eightWide = false;
    std::uint32_t frameClock = 0; // frames processed, wrapping
    std::array<std::uint32_t, kSlots> captureStartClock{};

private:
    template <typename T, std::size_t N = kSlots> static constexpr std::array<T, N> filled(T v) {
        std::array<T, N> a{};
        a.fill(v);
        return a;
    }
    void runCapture(int machine, const Frame& delayed);
    // Records launchLag for a launch of lastGrain at frame, read at rate, and the launch at
    // blockFrame of the block when it is one.
    void noteLaunch(std::uint32_t frame, float rate, std::int32_t blockFrame);
    std::int32_t freeSlot() const;
    // A voice's sample at read position pos (x = pos + the slot's start offset, inside the
    // grain): interpolated, then windowed.
    template <bool Vex> Frame voiceSample(std::size_t s, float pos, float x) const;
    void processChunk(const float* left, const float* right, float* outLeft, float* outRight,
                      std::int32_t count, const NoteChange* changes, std::int32_t changeCount,
                      std::int32_t base);
    // Its body, built once in the SSE encoding and, for processors with AVX, once in the VEX
    // one, whose three-operand forms need none of the former's register copies.
    template <bool Vex>
    void chunkBody(const float* left, const float* right, float* outLeft, float* outRight,
                   std::int32_t count, const NoteChange* changes, std::int32_t changeCount,
                   std::int32_t base);
    void processChunkVex(const float* left, const float* right, float* outLeft, float* outRight,
                         std::int32_t count, const NoteChange* changes, std::int32_t changeCount,
                         std::int32_t base);
    // The samples of a voice playing slot s at frames first to end - 1, from its read
    // positions there, added to the sums of those frames, with the kernel chosen.
    void renderInto(std::int32_t s, const float* positions, std::int32_t first, std::int32_t end,
                    float* sumL, float* sumR) const;
};

static_assert(std::atomic<std::int32_t>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(GrainShifter::kLaunchRecord <= INT16_MAX); // launchCount holds it

} // namespace halvo
