// The voice changer frame: construction and binding, the bypass at Mix 0, the target-note
// precedence, the output pitch for Pitch, Robot and a held key, clear, and recovery after a
// non-finite burst. Also the instance's wiring of the module.
#include "engine/MoVoiceChanger.h"

#include "EngineSignals.h"
#include "core/ProcessorImpl.h"
#include "frame/KeyAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

namespace {

using halvo::MoVoiceChanger;
using halvo::Value;
using namespace halvo::test;

constexpr int kDelay = 1800;

struct VoiceChangerTest : ::testing::Test {
    halvo::ModuleChain chain{nullptr};
    halvo::StereoBuffer input;
    Value mix{1.0f}, pitch{0.5f}, robot{0.0f}, formant{0.5f}, keyPitch{0.0f}, keyGate{0.0f};

    std::unique_ptr<MoVoiceChanger> make(std::int32_t rate = kRate) {
        auto vc = std::make_unique<MoVoiceChanger>(chain);
        vc->inputSource = &input;
        vc->mixSource = &mix;
        vc->pitchSource = &pitch;
        vc->robotSource = &robot;
        vc->formantSource = &formant;
        vc->keyPitchSource = &keyPitch;
        vc->keyGateSource = &keyGate;
        if (rate != kRate) {
            vc->setSampleRate(rate);
        }
        vc->paramChanged(0, 0.0f);
        return vc;
    }

    // Both channels carry x; returns the left output, processed in slices of `slice` frames.
    std::vector<float> run(MoVoiceChanger& vc, const std::vector<float>& x, int slice = 256) {
        std::vector<float> out(x.size());
        for (std::size_t at = 0; at < x.size(); at += static_cast<std::size_t>(slice)) {
            const int n = static_cast<int>(std::min<std::size_t>(slice, x.size() - at));
            for (int k = 0; k < n; ++k) {
                input.data[2 * k] = x[at + static_cast<std::size_t>(k)];
                input.data[2 * k + 1] = x[at + static_cast<std::size_t>(k)];
            }
            vc.process(n, 0);
            for (int k = 0; k < n; ++k) {
                out[at + static_cast<std::size_t>(k)] = vc.outputBuffer.data[2 * k];
            }
        }
        return out;
    }

    // The output's fundamental over its last 0.2 s, from autocorrelation (20 to 1,500 samples).
    static double outputHz(const std::vector<float>& out, int rate = kRate) {
        const std::size_t span = static_cast<std::size_t>(rate / 5);
        const double period = measurePeriod(out, out.size() - span, out.size(), 20 * rate / kRate,
                                            1500 * rate / kRate);
        return period > 0.0 ? rate / period : 0.0;
    }
};

TEST_F(VoiceChangerTest, ConstructionAppendsItselfWithTheDerivedDefaults) {
    auto vc = std::make_unique<MoVoiceChanger>(chain);
    ASSERT_EQ(chain.moduleCount, 1);
    EXPECT_EQ(chain.modules[0], vc.get());
    EXPECT_EQ(vc->inputSource, &halvo::silentBuffer);
    // Every source reads 0: Mix 0, Pitch 0 (-12 semitones), Formant 0 (ratio 0.5).
    EXPECT_EQ(halvo::read(&vc->mix), 0.0f);
    EXPECT_EQ(halvo::read(&vc->pitchOffset), -12.0f);
    EXPECT_EQ(vc->shifter.formantRatio.load(), 0.5f);
    EXPECT_EQ(vc->shifter.delayLength.load(), kDelay);
    EXPECT_EQ(vc->estimatePeriod, 44.1f);
    EXPECT_EQ(vc->dcOffset, 1e-20f);
    EXPECT_EQ(vc->detector.responsiveness, 0.5f);
    EXPECT_FLOAT_EQ(vc->detector.decay, 0.9990756f);
    EXPECT_EQ(vc->detector.lagInt[0], 600);
}

TEST_F(VoiceChangerTest, MixZeroPassesTheInputWithTheAlternatingOffset) {
    mix = 0.0f;
    auto vc = make();
    struct Case {
        float in, out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {{0.25f, 0.25f}, {-0.5f, -0.5f}, {1.0f, 1.0f},
                          {2.0f, 1.0f},   {-3.0f, -1.0f}, {nan, nan}};
    for (const Case& c : cases) {
        const auto out = run(*vc, std::vector<float>(8, c.in));
        for (const float y : out) {
            if (std::isnan(c.out)) {
                EXPECT_TRUE(std::isnan(y));
            } else {
                EXPECT_EQ(y, c.out) << c.in;
            }
        }
    }
    // Silence shows the offset itself, flipping every frame and the same on both channels.
    const auto out = run(*vc, std::vector<float>(6, 0.0f));
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i], i % 2 == 0 ? 1e-20f : -1e-20f) << i; // 48 frames so far: even
        EXPECT_EQ(vc->outputBuffer.data[2 * i + 1], out[i]);
    }
    // The shifter never ran.
    EXPECT_EQ(vc->shifter.delayWriteIndex, 0);
    EXPECT_EQ(vc->shifter.launchClock, 0.0f);
}

TEST_F(VoiceChangerTest, ZeroFramesChangeNothing) {
    auto vc = make();
    run(*vc, voiceLike(130.0, 1001));
    const float offset = vc->dcOffset;
    const float phase = vc->estimatePhase;
    const auto index = vc->detector.historyIndex;
    const auto shifterIndex = vc->shifter.delayWriteIndex;
    std::vector<float> before(vc->outputBuffer.data, vc->outputBuffer.data + 512);
    vc->process(0, 1);
    EXPECT_EQ(vc->dcOffset, offset);
    EXPECT_EQ(vc->estimatePhase, phase);
    EXPECT_EQ(vc->detector.historyIndex, index);
    EXPECT_EQ(vc->shifter.delayWriteIndex, shifterIndex);
    EXPECT_EQ(std::memcmp(before.data(), vc->outputBuffer.data, 512 * sizeof(float)), 0);
}

TEST_F(VoiceChangerTest, TargetNoteFollowsThePrecedence) {
    struct Case {
        const char* what;
        bool voice; // a steadily voiced 110 Hz voice, or silence (rejected: note 78 held)
        float gate, robot, pitch;
        float expected; // target note; NaN: the detected note plus the Pitch offset
    };
    const float detectedPlusOffset = std::numeric_limits<float>::quiet_NaN();
    const float key = (halvo::KeyAllocator::pitchOfKey(64) - halvo::kPitchOffset) * 120.0f;
    const Case cases[] = {
        {"voiced, default", true, 0, 0, 0.5f, detectedPlusOffset},
        {"voiced, transposed", true, 0, 0, 1.0f, detectedPlusOffset},
        {"voiced, robot", true, 0, 1, 0.5f, 48.0f},
        {"voiced, robot down", true, 0, 1, 0.0f, 36.0f},
        {"voiced, robot up", true, 0, 1, 1.0f, 60.0f},
        {"voiced, key beats robot and pitch", true, 0.8f, 1, 0.0f, key},
        {"unvoiced ignores the key", false, 0.8f, 0, 1.0f, detectedPlusOffset},
        {"unvoiced ignores robot", false, 0, 1, 0.0f, detectedPlusOffset},
    };
    for (const Case& c : cases) {
        pitch = c.pitch;
        robot = c.robot;
        keyGate = c.gate;
        keyPitch = halvo::KeyAllocator::pitchOfKey(64);
        auto vc = make();
        run(*vc, c.voice ? voiceLike(110.0, kRate / 2) : std::vector<float>(kRate / 10, 0.0f));
        EXPECT_EQ(vc->voiced, c.voice ? 1 : 0) << c.what;
        const float source = vc->shifter.sourceNote;
        EXPECT_NEAR(source, c.voice ? noteOfFrequency(110.0) : 78.0, 0.01) << c.what;
        const float expected =
            std::isnan(c.expected) ? source + (c.pitch - 0.5f) * 24.0f : c.expected;
        EXPECT_FLOAT_EQ(vc->shifter.targetNote, expected) << c.what;
    }
}

TEST_F(VoiceChangerTest, PitchTransposesTheVoiceAfterTheDelay) {
    struct Case {
        float pitch, formant;
        std::int32_t rate;
        int slice;
    };
    const Case cases[] = {
        {0.5f, 0.5f, 44100, 256},
        {1.0f, 0.5f, 44100, 88},
        {0.0f, 0.5f, 44100, 256},
        {19.0f / 24.0f, 0.5f, 44100, 97}, // +7 semitones
        {1.0f, 1.0f, 44100, 256},         // an octave up with the formants an octave up
        {1.0f, 0.25f, 44100, 256},        // an octave up with the formants a half octave down
        {1.0f, 0.5f, 48000, 96},
        {5.0f / 24.0f, 0.5f, 96000, 192},
        // Periods longer than the grains of 192 kHz: the grains grow with the rate.
        {1.0f, 0.5f, 384000, 256},
        {0.0f, 0.5f, 768000, 256},
    };
    for (const Case& c : cases) {
        pitch = c.pitch;
        formant = c.formant;
        auto vc = make(c.rate);
        auto out = run(*vc, voiceLike(130.81, c.rate, 0.0, c.rate), c.slice);
        // Above 96 kHz the output is measured at 48 kHz, averaged down.
        const int down = c.rate > 96000 ? c.rate / 48000 : 1;
        for (std::size_t i = 0; i + static_cast<std::size_t>(down) <= out.size(); i += down) {
            double sum = 0.0;
            for (int k = 0; k < down; ++k) {
                sum += out[i + static_cast<std::size_t>(k)];
            }
            out[i / static_cast<std::size_t>(down)] = static_cast<float>(sum / down);
        }
        out.resize(out.size() / static_cast<std::size_t>(down));
        const double expected = 130.81 * std::exp2((c.pitch - 0.5) * 2.0);
        EXPECT_NEAR(centsOff(outputHz(out, c.rate / down), expected), 0.0, 5.0)
            << "Pitch " << c.pitch << " Formant " << c.formant << " at " << c.rate;
    }
}

TEST_F(VoiceChangerTest, RobotHoldsOneNoteWhateverTheInput) {
    struct Case {
        double inputHz;
        float pitch;
        double note;
    };
    const Case cases[] = {{98.0, 0.5f, 48.0},
                          {110.0, 0.5f, 48.0},
                          {130.81, 0.5f, 48.0},
                          {110.0, 1.0f, 60.0},
                          {98.0, 0.0f, 36.0}};
    robot = 1.0f;
    for (const Case& c : cases) {
        pitch = c.pitch;
        auto vc = make();
        const auto out = run(*vc, voiceLike(c.inputHz, kRate));
        EXPECT_NEAR(centsOff(outputHz(out), frequencyOfNote(c.note)), 0.0, 5.0)
            << c.inputHz << " Hz, Pitch " << c.pitch;
    }
}

TEST_F(VoiceChangerTest, HeldKeyMovesTheVoiceToTheKeyWithBend) {
    struct Case {
        std::int32_t key;
        float bend; // pitch units
        double note;
    };
    const Case cases[] = {{64, 0.0f, 64.0}, {52, 0.0f, 52.0}, {60, -0.1f, 48.0}, {45, 0.05f, 51.0}};
    robot = 1.0f; // no effect while a key is held
    pitch = 0.0f;
    keyGate = 1.0f;
    for (const Case& c : cases) {
        keyPitch = halvo::KeyAllocator::pitchOfKey(c.key) + c.bend;
        auto vc = make();
        const auto out = run(*vc, voiceLike(110.0, kRate));
        EXPECT_NEAR(centsOff(outputHz(out), frequencyOfNote(c.note)), 0.0, 5.0) << c.key;
    }
}

TEST_F(VoiceChangerTest, FirstKeyTakesOverAlthoughItsPitchFollowsTheGate) {
    // The gate opens at once, the key's pitch only at the next control tick: until then the
    // target is (0 - 0.003135971) x 120, a negative note. Here that lasts 10 ms, so that a
    // grain surely starts under it.
    constexpr std::size_t kStale = 441;
    auto vc = make();
    const auto x = voiceLike(110.0, kRate * 3 / 2);
    const auto at = x.begin() + kRate / 2;
    run(*vc, std::vector<float>(x.begin(), at));
    keyGate = 0.8f;
    run(*vc, std::vector<float>(at, at + kStale));
    keyPitch = halvo::KeyAllocator::pitchOfKey(52);
    const auto out = run(*vc, std::vector<float>(at + kStale, x.end()));
    EXPECT_NEAR(centsOff(outputHz(out), frequencyOfNote(52.0)), 0.0, 5.0);
}

TEST_F(VoiceChangerTest, ClearMakesTheNextDelayOfOutputAFreshInstances) {
    mix = 0.5f;
    pitch = 1.0f;
    auto used = make();
    run(*used, voiceLike(110.0, 30000, 40.0));
    used->clear();
    for (int k = 0; k < 512; ++k) {
        ASSERT_EQ(used->outputBuffer.data[k], 0.0f);
    }
    auto fresh = make();
    const auto next = voiceLike(180.0, 3000, 0.0, kRate, 7);
    const auto a = run(*used, next);
    const auto b = run(*fresh, next);
    for (int i = 0; i < kDelay; ++i) {
        ASSERT_EQ(a[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_NE(a, b); // afterwards the voices and clocks that clear keeps make the difference
}

TEST_F(VoiceChangerTest, TrackingRecoversAfterANonFiniteBurst) {
    pitch = 1.0f;
    auto vc = make();
    run(*vc, voiceLike(110.0, kRate / 2));
    const auto burst = run(*vc, std::vector<float>(64, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_TRUE(std::isnan(burst[0])); // the output path passes it on as it is
    const auto out = run(*vc, voiceLike(146.83, kRate));
    for (std::size_t i = out.size() / 2; i < out.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out[i])) << i;
    }
    EXPECT_NEAR(centsOff(outputHz(out), 2 * 146.83), 0.0, 5.0);
}

TEST_F(VoiceChangerTest, EstimatesComeEveryMillisecondWithTheFractionCarried) {
    struct Case {
        std::int32_t rate;
        int shortGap, longGap;
    };
    const Case cases[] = {{44100, 44, 45}, {48000, 48, 48}, {22050, 22, 23}};
    for (const Case& c : cases) {
        auto vc = make(c.rate);
        int estimates = 0;
        int last = 0;
        for (int frame = 1; frame <= c.rate; ++frame) {
            const float phase = vc->estimatePhase;
            vc->process(1, 0);
            if (vc->estimatePhase < phase + 1.0f) {
                const int gap = frame - last;
                if (estimates > 0) {
                    ASSERT_TRUE(gap == c.shortGap || gap == c.longGap) << c.rate << " " << gap;
                }
                last = frame;
                ++estimates;
            }
        }
        EXPECT_NEAR(estimates, 1000, 1) << c.rate;
    }
}

TEST_F(VoiceChangerTest, SampleRateChangeRestartsTheEstimateClock) {
    auto vc = make();
    run(*vc, voiceLike(110.0, 1000));
    vc->setSampleRate(48000);
    EXPECT_EQ(vc->sampleRate, 48000);
    EXPECT_EQ(vc->estimatePhase, 0.0f);
    EXPECT_EQ(vc->estimatePeriod, 48000.0f * 0.001f);
    EXPECT_EQ(vc->detector.lagInt[0], 653);
    EXPECT_EQ(vc->shifter.sampleRate, 48000.0f);
}

// The frame exactly as its steps read, one frame at a time with the detector's scalar
// reference: what the slice loop of process must reproduce bit for bit.
void processFrameByFrame(MoVoiceChanger& vc, std::int32_t frames) {
    const float* in = vc.inputSource->data;
    float* out = vc.outputBuffer.data;
    for (std::int32_t k = 0; k < frames; ++k) {
        const float left = in[2 * k] + vc.dcOffset;
        const float right = in[2 * k + 1] + vc.dcOffset;
        vc.dcOffset = -vc.dcOffset;
        vc.detector.pushSampleReference((right + left) * 0.5f);
        vc.estimatePhase = vc.estimatePhase + 1.0f;
        if (vc.estimatePhase >= vc.estimatePeriod) {
            vc.estimatePhase = vc.estimatePhase - vc.estimatePeriod;
            const float detected = vc.detector.estimate(vc.voiced);
            const float offset = halvo::read(&vc.pitchOffset);
            float target = detected + offset;
            if (vc.voiced != 0) {
                if (halvo::read(vc.keyGateSource) != 0.0f) {
                    target = (halvo::read(vc.keyPitchSource) - halvo::kPitchOffset) * 120.0f;
                } else if (halvo::read(vc.robotSource) != 0.0f) {
                    target = 48.0f + offset;
                }
            }
            vc.shifter.sourceNote = detected > 0.0f ? detected : 0.0f;
            vc.shifter.targetNote = detected > 0.0f ? target : 0.0f;
        }
        const float wet = halvo::read(&vc.mix);
        float outL = (1.0f - wet) * left;
        float outR = (1.0f - wet) * right;
        if (wet != 0.0f) {
            float wetL = left;
            float wetR = right;
            vc.shifter.processFrame(wetL, wetR);
            outL = wet * wetL + outL;
            outR = wet * wetR + outR;
        }
        out[2 * k] = outL > 1.0f ? 1.0f : (outL < -1.0f ? -1.0f : outL);
        out[2 * k + 1] = outR > 1.0f ? 1.0f : (outR < -1.0f ? -1.0f : outR);
    }
}

// FNV-1a over the bits of a run's output and of the state it leaves.
struct Fnv {
    std::uint64_t hash = 14695981039346656037ull;
    void add(const void* data, std::size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i) {
            hash = (hash ^ p[i]) * 1099511628211ull;
        }
    }
    template <typename T> void add(const T& value) { add(&value, sizeof value); }
};

struct Scenario {
    const char* what;
    std::int32_t rate;
    int frames;
    int slice; // frames per process call; 0: irregular, 0 to 256
    bool varied;
    std::uint64_t golden; // of the frame-by-frame code on x86-64 glibc
};

// Settings that the varied scenarios step through every quarter second, a key held in some.
struct Setting {
    float mix, pitch, formant, robot, gate;
    std::int32_t key;
    float bend;
};
constexpr Setting kSettings[] = {
    {1.0f, 1.0f, 0.75f, 0.0f, 0.0f, 0, 0.0f},  {0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0, 0.0f},
    {0.0f, 0.25f, 0.5f, 0.0f, 0.0f, 0, 0.0f},  {1.0f, 0.5f, 1.0f, 1.0f, 0.0f, 0, 0.0f},
    {0.8f, 0.0f, 0.25f, 1.0f, 0.8f, 57, 0.0f}, {1.0f, 19.0f / 24.0f, 0.5f, 0.0f, 0.0f, 0, 0.0f},
    {0.3f, 1.0f, 0.0f, 0.0f, 1.0f, 64, 0.02f},
};

// Stereo input in quarter-second parts: voices at several pitches with vibrato, noise, silence
// with a non-finite burst, a clipping voice and a whisper-quiet one; the right channel differs.
std::vector<float> scenarioInput(std::int32_t rate, int frames) {
    const double hz[] = {98.0, 131.0, 185.0, 247.0, 110.0, 165.0, 220.0, 294.0};
    const int part = rate / 4;
    Lcg noise(99);
    std::vector<float> left;
    for (int p = 0; static_cast<int>(left.size()) < frames; ++p) {
        auto x = voiceLike(hz[p % 8], part, 30.0, rate, static_cast<std::uint32_t>(p + 1));
        switch (p % 8) {
        case 4:
            for (float& v : x) {
                v = 0.3f * noise.uniform();
            }
            break;
        case 5:
            std::fill(x.begin(), x.end(), 0.0f);
            for (int i = 0; i < 32; ++i) {
                x[static_cast<std::size_t>(part / 2 + i)] =
                    i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                               : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : 1e30f);
            }
            break;
        case 6:
            for (float& v : x) {
                v *= 6.0f;
            }
            break;
        case 7:
            for (float& v : x) {
                v *= 0.002f;
            }
            break;
        default:
            break;
        }
        left.insert(left.end(), x.begin(), x.end());
    }
    std::vector<float> stereo(2 * static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) {
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = 0.75f * left[i] + 0.05f * noise.uniform();
    }
    return stereo;
}

TEST_F(VoiceChangerTest, SlicesGiveTheBitsOfTheFrameByFrameSteps) {
    const Scenario scenarios[] = {
        {"program-like, 256-frame slices", 44100, 441000, 256, false, 0xb5fda021fa1a3e72},
        {"varied, irregular slices", 44100, 441000, 0, true, 0xd737be2fe0c4fd19},
        {"varied, single frames", 48000, 96000, 1, true, 0x38d7805a8aba64fd},
        {"varied, irregular slices", 96000, 384000, 0, true, 0xb6474d36ef82a1e8},
        {"varied, 64-frame slices", 8000, 80000, 64, true, 0x447e65471104c97b},
        {"varied, irregular slices", 192000, 384000, 0, true, 0xda6f95f241d61e8c},
        {"varied, irregular slices", 2000000, 1000000, 0, true, 0x60ec18a665047ac3},
    };
    for (const Scenario& s : scenarios) {
        const auto x = scenarioInput(s.rate, s.frames);
        enum class Way { frameByFrame, sliced, slicedFourWide };
        const auto play = [&](Way way) {
            mix = kSettings[0].mix;
            pitch = kSettings[0].pitch;
            formant = kSettings[0].formant;
            robot = keyGate = 0.0f;
            auto vc = make(s.rate);
            if (way == Way::slicedFourWide) {
                vc->detector.eightWide = false;
                vc->shifter.eightWide = false;
            }
            Fnv fnv;
            Lcg sizes(7);
            int part = -1;
            for (int at = 0; at < s.frames;) {
                if (s.varied && at / (s.rate / 4) != part) {
                    part = at / (s.rate / 4);
                    const Setting& set = kSettings[(part * 3) % std::size(kSettings)];
                    mix = set.mix;
                    pitch = set.pitch;
                    formant = set.formant;
                    robot = set.robot;
                    keyGate = set.gate;
                    keyPitch = halvo::KeyAllocator::pitchOfKey(set.key) + set.bend;
                    vc->paramChanged(0, 0.0f);
                }
                const int wanted = s.slice > 0 ? s.slice : static_cast<int>(sizes.next() % 257u);
                const int n = std::min(wanted, s.frames - at);
                std::copy_n(x.data() + 2 * at, 2 * n, input.data);
                if (way == Way::frameByFrame) {
                    processFrameByFrame(*vc, n);
                } else {
                    vc->process(n, 1);
                }
                fnv.add(vc->outputBuffer.data, 2 * static_cast<std::size_t>(n) * sizeof(float));
                at += n;
            }
            fnv.add(vc->detector.accumulators);
            fnv.add(vc->detector.smoothedSemitones);
            fnv.add(vc->detector.historyIndex);
            fnv.add(vc->estimatePhase);
            fnv.add(vc->dcOffset);
            fnv.add(vc->voiced);
            fnv.add(vc->shifter.sourceNote);
            fnv.add(vc->shifter.targetNote);
            return fnv.hash;
        };
        const std::uint64_t sliced = play(Way::sliced);
        EXPECT_EQ(sliced, play(Way::frameByFrame)) << s.what << " at " << s.rate;
        EXPECT_EQ(play(Way::slicedFourWide), sliced) << s.what << " at " << s.rate;
#if defined(__x86_64__) && defined(__GLIBC__)
        // Recorded from the frame-by-frame code; other C libraries round the signal and the
        // coefficients differently.
        EXPECT_EQ(sliced, s.golden) << s.what << " at " << s.rate << std::hex << " 0x" << sliced;
#endif
    }
}

TEST(HalvoVoiceChanger, ProcessorWiresTheModuleAndMovesTheVoice) {
    auto plugin = std::make_unique<halvo::Processor>();
    MoVoiceChanger& vc = plugin->impl().voiceChanger;
    EXPECT_EQ(plugin->impl().moduleChain.moduleCount, 1);
    EXPECT_EQ(plugin->impl().moduleChain.modules[0], &vc);
    EXPECT_EQ(vc.inputSource, &plugin->impl().moduleChain.inputBuffer);
    EXPECT_EQ(plugin->impl().moduleChain.outputSource, &vc.outputBuffer);
    EXPECT_EQ(vc.keyPitchSource, &plugin->impl().keyAllocator.outPitch[0]);
    EXPECT_EQ(vc.keyGateSource, &plugin->impl().keyAllocator.gate[0]);
    EXPECT_EQ(vc.mixSource, &plugin->impl().paramRecords[halvo::kMix].value);
    EXPECT_EQ(vc.pitchSource, &plugin->impl().paramRecords[halvo::kPitch].value);
    EXPECT_EQ(vc.robotSource, &plugin->impl().paramRecords[halvo::kRobot].value);
    EXPECT_EQ(vc.formantSource, &plugin->impl().paramRecords[halvo::kFormant].value);

    // Vol 0.4 (gain 1), Mix 1, Pitch +12, Formant 0.5, Robot off: the voice comes out an
    // octave higher through the whole instance.
    const float values[] = {0.4f, 0.5f, 0.0f, 0.5f, 1.0f, 1.0f, 0.5f, 0.0f};
    for (int i = 0; i < 8; ++i) {
        plugin->setParameter(i, values[i]);
    }
    EXPECT_EQ(halvo::read(&vc.pitchOffset), 12.0f);
    const auto x = voiceLike(110.0, kRate);
    std::vector<float> left(x.size()), right(x.size());
    for (std::size_t at = 0; at < x.size(); at += 512) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(512, x.size() - at));
        float* inputs[] = {const_cast<float*>(x.data() + at), const_cast<float*>(x.data() + at)};
        float* outputs[] = {left.data() + at, right.data() + at};
        plugin->process(inputs, outputs, n);
    }
    EXPECT_NEAR(centsOff(VoiceChangerTest::outputHz(left), 220.0), 0.0, 5.0);
    EXPECT_EQ(left, right);
}

} // namespace
