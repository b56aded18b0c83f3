// The Precise engine: the tracker's note and voicing on voice-like signals, the tracker's and
// the shifter's vector loops against the scalar ones, the output pitch in cents for transposition,
// Formant, Robot and a held key, noise passing through, and the processor switching engines by
// Mode.
#include "EngineSignals.h"
#include "core/Param.h"
#include "core/Processor.h"
#include "core/ProcessorImpl.h"
#include "engine/MoPreciseVoice.h"
#include "engine/PreciseShifter.h"
#include "engine/PreciseTracker.h"
#include "frame/KeyAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using halvo::MoPreciseVoice;
using halvo::PreciseShifter;
using halvo::PreciseTracker;
using halvo::Value;
using namespace halvo::test;

// Runs the tracker over x with an estimate every millisecond and answers the estimate about
// the input time `back` frames before the end.
PreciseTracker::Estimate track(PreciseTracker& t, const std::vector<float>& x, int rate,
                               double back = 900.0) {
    float phase = 0.0f;
    const float period = static_cast<float>(rate) * 0.001f;
    for (const float s : x) {
        t.push(s);
        phase += 1.0f;
        if (phase >= period) {
            phase -= period;
            t.estimate();
        }
    }
    return t.at(static_cast<double>(t.frames()) - back);
}

TEST(PreciseTracker, FindsTheNoteOfVoiceLikeSignals) {
    struct Case {
        double hz;
        double vibratoCents;
        int rate;
    };
    const Case cases[] = {
        {75.0, 0.0, 44100},  {98.0, 30.0, 44100},  {130.8, 0.0, 44100}, {196.0, 50.0, 44100},
        {261.6, 0.0, 48000}, {392.0, 30.0, 44100}, {659.3, 0.0, 44100}, {880.0, 0.0, 96000},
    };
    for (const Case& c : cases) {
        auto t = std::make_unique<PreciseTracker>();
        t->setSampleRate(c.rate);
        const auto e = track(*t, voiceLike(c.hz, c.rate / 2, c.vibratoCents, c.rate), c.rate);
        ASSERT_EQ(e.voiced, 1) << c.hz;
        const double cents = centsOff(c.rate / static_cast<double>(e.period), c.hz);
        // A vibrato moves the pitch by up to its depth; the median follows it.
        EXPECT_LT(std::fabs(cents), 8.0 + c.vibratoCents) << c.hz << " Hz at " << c.rate;
    }
}

TEST(PreciseTracker, AlternatePulsesThatDifferALittleKeepThePulsesRate) {
    // A voice heard for a second, then with every other pulse at a share of its level (a
    // slightly rough voice): the pitch stays the pulses' rate, not half of it.
    for (const double share : {0.85, 0.7}) {
        for (const double hz : {170.0, 230.0}) {
            auto t = std::make_unique<PreciseTracker>();
            std::vector<float> x = voiceLike(hz, kRate * 3 / 2, 0.0);
            for (std::size_t i = kRate; i < x.size(); ++i) {
                const auto pulse = static_cast<long>(std::floor(hz * i / kRate + 0.5));
                if (pulse % 2 != 0) {
                    x[i] *= static_cast<float>(share);
                }
            }
            const auto e = track(*t, x, kRate);
            ASSERT_EQ(e.voiced, 1) << hz << " Hz, " << share;
            EXPECT_LT(std::fabs(centsOff(kRate / static_cast<double>(e.period), hz)), 20.0)
                << hz << " Hz, every other pulse at " << share << ": "
                << kRate / static_cast<double>(e.period) << " Hz";
        }
    }
}

TEST(PreciseTracker, AVoiceThatLeapsAnOctaveIsFollowedOnceTheLeapLasts) {
    // A second at one pitch, then half a second an octave up or down: the voice's register
    // lags behind, and the new pitch is taken all the same.
    for (const auto& [from, to] : {std::pair{200.0, 400.0}, std::pair{300.0, 600.0},
                                   std::pair{220.0, 110.0}, std::pair{130.0, 65.0 * 1.2}}) {
        auto t = std::make_unique<PreciseTracker>();
        std::vector<float> x = voiceLike(from, kRate, 0.0);
        const std::vector<float> after = voiceLike(to, kRate / 2, 0.0, kRate, 5);
        x.insert(x.end(), after.begin(), after.end());
        const auto e = track(*t, x, kRate);
        ASSERT_EQ(e.voiced, 1) << from << " to " << to;
        EXPECT_LT(std::fabs(centsOff(kRate / static_cast<double>(e.period), to)), 20.0)
            << from << " Hz to " << to << " Hz: " << kRate / static_cast<double>(e.period) << " Hz";
    }
}

TEST(PreciseTracker, SilenceAndNoiseAreUnvoiced) {
    auto t = std::make_unique<PreciseTracker>();
    EXPECT_EQ(track(*t, std::vector<float>(kRate / 4, 0.0f), kRate).voiced, 0);
    Lcg noise(7);
    std::vector<float> x(kRate / 2);
    for (float& s : x) {
        s = 0.3f * noise.uniform();
    }
    EXPECT_EQ(track(*t, x, kRate).voiced, 0);
}

TEST(PreciseTracker, VectorLoopsGiveTheScalarBits) {
    // The reference against the four-wide loops and, where the processor has them, the
    // eight-wide ones.
    auto scalar = std::make_unique<PreciseTracker>();
    scalar->useVector = false;
    auto four = std::make_unique<PreciseTracker>();
    four->useEightWide = false;
    auto eight = std::make_unique<PreciseTracker>();
    PreciseTracker* const vectors[] = {four.get(), eight.get()};
    for (const int rate : {44100, 48000}) {
        for (PreciseTracker* t : {scalar.get(), four.get(), eight.get()}) {
            t->setSampleRate(rate);
        }
        std::vector<float> x = voiceLike(180.0, rate / 2, 40.0, rate);
        Lcg noise(3);
        for (std::size_t i = 0; i < x.size(); i += 97) {
            x[i] += 0.2f * noise.uniform(); // clicks, so that every lag's sum differs
        }
        float phase = 0.0f;
        const float period = static_cast<float>(rate) * 0.001f;
        for (const float s : x) {
            scalar->push(s);
            for (PreciseTracker* t : vectors) {
                t->push(s);
            }
            if ((phase += 1.0f) >= period) {
                phase -= period;
                const auto b = scalar->estimate();
                for (PreciseTracker* t : vectors) {
                    const auto a = t->estimate();
                    ASSERT_EQ(std::memcmp(&a.period, &b.period, sizeof a.period), 0) << rate;
                    ASSERT_EQ(std::memcmp(&a.clarity, &b.clarity, sizeof a.clarity), 0) << rate;
                    ASSERT_EQ(a.voiced, b.voiced);
                }
            }
        }
    }
}

TEST(PreciseShifter, GrainLoopGivesTheScalarBits) {
    // Grains of every length, rate and blend about random places, added into two shifters over
    // the same input (wrapping the ring), one by the vector loop and one by the reference.
    PreciseTracker tracker;
    auto vector = std::make_unique<PreciseShifter>(tracker);
    auto scalar = std::make_unique<PreciseShifter>(tracker);
    scalar->useVector = false;
    Lcg noise(11);
    for (std::int64_t i = 0; i < PreciseShifter::kRingFrames; ++i) {
        const float l = noise.uniform();
        const float r = noise.uniform();
        vector->store(i, l, r);
        scalar->store(i, l, r);
    }
    const double now = 3.0 * PreciseShifter::kSumFrames - 700.0; // the sum wraps too
    for (int g = 0; g < 300; ++g) {
        PreciseShifter::Voice v;
        v.centre = now + 600.0 * (noise.uniform() + 1.0) + 0.37 * noise.uniform();
        v.half = 1.0f + 260.0f * (noise.uniform() + 1.0f);
        v.rate = std::exp2(noise.uniform());
        v.sources = 1 + g % PreciseShifter::kSources;
        for (int k = 0; k < v.sources; ++k) {
            v.from[static_cast<std::size_t>(k)] =
                PreciseShifter::kRingFrames + 2000.0 * noise.uniform() + 0.5 * noise.uniform();
            v.weight[static_cast<std::size_t>(k)] = 0.5f * (noise.uniform() + 1.0f);
        }
        // Some start before now, as a grain launched late would if it were not shortened.
        const double at = g % 7 == 0 ? v.centre - 0.5 * v.half : now;
        vector->addGrain(v, at);
        scalar->addGrainReference(v, at);
    }
    for (std::int64_t t = static_cast<std::int64_t>(now) - 4;
         t < static_cast<std::int64_t>(now) + 2000; ++t) {
        const auto a = vector->summed(t);
        const auto b = scalar->summed(t);
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << t;
    }
}

struct PreciseVoiceTest : ::testing::Test {
    halvo::StereoBuffer input;
    Value mix{1.0f}, pitch{0.5f}, robot{0.0f}, formant{0.5f}, keyPitch{0.0f}, keyGate{0.0f};

    std::unique_ptr<MoPreciseVoice> make(int rate = kRate) {
        auto v = std::make_unique<MoPreciseVoice>();
        v->inputSource = &input;
        v->mixSource = &mix;
        v->pitchSource = &pitch;
        v->robotSource = &robot;
        v->formantSource = &formant;
        v->keyPitchSource = &keyPitch;
        v->keyGateSource = &keyGate;
        v->setSampleRate(rate);
        v->paramChanged(0, 0.0f);
        return v;
    }

    std::vector<float> run(MoPreciseVoice& v, const std::vector<float>& x) {
        std::vector<float> out(x.size());
        for (std::size_t at = 0; at < x.size(); at += 256) {
            const int n = static_cast<int>(std::min<std::size_t>(256, x.size() - at));
            for (int k = 0; k < n; ++k) {
                input.data[2 * k] = x[at + static_cast<std::size_t>(k)];
                input.data[2 * k + 1] = x[at + static_cast<std::size_t>(k)];
            }
            v.process(n, 0);
            for (int k = 0; k < n; ++k) {
                out[at + static_cast<std::size_t>(k)] = v.outputBuffer.data[2 * k];
            }
        }
        return out;
    }

    // The output's pitch over its last third, in Hz (0 when none is found).
    static double outputHz(const std::vector<float>& y, int rate = kRate) {
        const double period = measurePeriod(y, y.size() * 2 / 3, y.size(), rate / 1500, rate / 40);
        return period > 0.0 ? rate / period : 0.0;
    }
};

TEST_F(PreciseVoiceTest, OutputPitchFollowsPitchFormantRobotAndKey) {
    struct Case {
        double hz;
        float semitones; // Pitch
        float formantValue;
        bool robotOn;
        float keyNote; // 0: no key held
        double expectedNote;
        int rate = kRate;
    };
    const double n110 = noteOfFrequency(110.0), n220 = noteOfFrequency(220.0);
    const Case cases[] = {
        {110.0, 12.0f, 0.5f, false, 0.0f, n110 + 12.0},
        {110.0, 12.0f, 0.68f, false, 0.0f, n110 + 12.0},
        {220.0, -12.0f, 0.26f, false, 0.0f, n220 - 12.0},
        {220.0, -12.0f, 0.5f, false, 0.0f, n220 - 12.0},
        {150.0, 5.0f, 0.5f, false, 0.0f, noteOfFrequency(150.0) + 5.0},
        {300.0, 0.0f, 0.5f, false, 0.0f, noteOfFrequency(300.0)},
        {110.0, 0.0f, 0.5f, true, 0.0f, 48.0},
        {220.0, 12.0f, 0.5f, true, 0.0f, 60.0},
        {180.0, 0.0f, 0.5f, false, 64.0f, 64.0},
        // (A key whose third harmonic sat on the signal's first formant, 700 Hz, would be
        // measured a twelfth high whatever the engine did.)
        {90.0, -12.0f, 0.5f, true, 56.0f, 56.0},
    };
    for (const Case& c : cases) {
        halvo::write(pitch, c.semitones / 24.0f + 0.5f);
        halvo::write(formant, c.formantValue);
        halvo::write(robot, c.robotOn ? 1.0f : 0.0f);
        halvo::write(keyGate, c.keyNote > 0.0f ? 1.0f : 0.0f);
        halvo::write(keyPitch, c.keyNote / 120.0f + halvo::kPitchOffset);
        auto v = make(c.rate);
        const auto y = run(*v, voiceLike(c.hz, c.rate / 2, 0.0, c.rate));
        const double hz = outputHz(y, c.rate);
        ASSERT_GT(hz, 0.0) << c.hz << " Hz, Pitch " << c.semitones;
        EXPECT_LT(std::fabs(centsOff(hz, frequencyOfNote(c.expectedNote))), 15.0)
            << c.hz << " Hz, Pitch " << c.semitones << ", Formant " << c.formantValue
            << (c.robotOn ? ", Robot" : "") << ", key " << c.keyNote << ": " << hz << " Hz";
    }
}

TEST_F(PreciseVoiceTest, NoisePassesAtItsLevelAndSilenceStaysSilent) {
    halvo::write(pitch, 1.0f); // an octave up: noise is not transposed
    auto v = make();
    Lcg noise(11);
    std::vector<float> x(kRate / 2);
    for (float& s : x) {
        s = 0.2f * noise.uniform();
    }
    const auto y = run(*v, x);
    const std::size_t delay = static_cast<std::size_t>(v->latency());
    double in = 0.0, out = 0.0, diff = 0.0;
    for (std::size_t i = kRate / 8; i + delay < y.size(); ++i) {
        in += double(x[i]) * x[i];
        out += double(y[i + delay]) * y[i + delay];
        diff += (double(y[i + delay]) - x[i]) * (double(y[i + delay]) - x[i]);
    }
    EXPECT_NEAR(10.0 * std::log10(out / in), 0.0, 0.5);
    EXPECT_LT(10.0 * std::log10(diff / in), -30.0); // unvoiced grains overlap to unity

    v->clear();
    const auto quiet = run(*v, std::vector<float>(8192, 0.0f));
    for (const float s : quiet) {
        ASSERT_LT(std::fabs(s), 1e-15f);
    }
}

TEST_F(PreciseVoiceTest, LatencyIsTheClassicDelayAndScalesAbove44100) {
    EXPECT_EQ(make(44100)->latency(), 1800);
    EXPECT_EQ(make(22050)->latency(), 1800);
    EXPECT_EQ(make(96000)->latency(), 3918);
}

TEST(PreciseMode, FreshProcessorRunsPreciseAndTheVst2AlignmentStaysClassic) {
    halvo::Processor aligned;
    EXPECT_EQ(aligned.mode(), halvo::Mode::Precise);
    halvo::ProcessorSetup fixed;
    fixed.alignment = halvo::Alignment::Fixed;
    halvo::Processor vst2(fixed);
    EXPECT_EQ(vst2.mode(), halvo::Mode::Classic);
    vst2.setMode(halvo::Mode::Precise);
    EXPECT_EQ(vst2.mode(), halvo::Mode::Classic);
}

TEST(PreciseMode, EachModeRunsItsOwnEngineAndProgramChangesKeepIt) {
    // The same input an octave up through both Modes: the pitch is right in both, and the
    // outputs differ, so each Mode runs an engine of its own.
    const std::vector<float> x = voiceLike(130.0, kRate, 0.0);
    std::vector<float> outputs[2];
    for (int m = 0; m < 2; ++m) {
        halvo::Processor p;
        p.setMode(m == 0 ? halvo::Mode::Classic : halvo::Mode::Precise);
        p.setProgram(0); // MaleToFemale: an octave up
        ASSERT_EQ(p.mode(), m == 0 ? halvo::Mode::Classic : halvo::Mode::Precise);
        std::vector<float> left(x.size()), right(x.size());
        for (std::size_t at = 0; at < x.size(); at += 512) {
            const auto n = static_cast<std::int32_t>(std::min<std::size_t>(512, x.size() - at));
            const float* in[] = {x.data() + at, x.data() + at};
            float* out[] = {left.data() + at, right.data() + at};
            p.process(in, out, n);
        }
        const double period = measurePeriod(left, x.size() / 2, x.size(), 30, 800);
        ASSERT_GT(period, 0.0);
        EXPECT_LT(std::fabs(centsOff(kRate / period, 260.0)), 25.0) << m;
        outputs[m] = left;
    }
    EXPECT_NE(outputs[0], outputs[1]);
}

} // namespace
