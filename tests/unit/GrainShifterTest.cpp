// The grain shifter: launch timing, the pitch and gain it produces, the capture periods, clear,
// and every capture write and voice read staying inside its slot whatever it is given.
#include "engine/GrainShifter.h"
#include "engine/SimdSupport.h"

#include "EngineSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

namespace {

using halvo::GrainShifter;
using namespace halvo::test;

constexpr int kDelay = 1800;

std::unique_ptr<GrainShifter> makeShifter(float sourceNote, float targetNote, float formant = 1.0f,
                                          int delay = kDelay) {
    auto s = std::make_unique<GrainShifter>();
    s->sourceNote = sourceNote;
    s->targetNote = targetNote;
    s->formantRatio = formant;
    s->delayLength = delay;
    return s;
}

// Runs a mono signal through both channels and returns the left output.
std::vector<float> run(GrainShifter& s, const std::vector<float>& x) {
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        float left = x[i];
        float right = x[i];
        s.processFrame(left, right);
        out[i] = left;
    }
    return out;
}

// The state from which every capture write and voice read follows stays inside the store.
void expectInside(const GrainShifter& s) {
    for (int i = 0; i < 2; ++i) {
        const auto m = static_cast<std::size_t>(i);
        ASSERT_GE(s.captureSlot[m], 0);
        ASSERT_LT(s.captureSlot[m], GrainShifter::kSlots);
        if (s.captureState[m] == GrainShifter::kFirstPeriod ||
            s.captureState[m] == GrainShifter::kTail) {
            // The next write goes to frame trunc(phase).
            ASSERT_GE(s.capturePhase[m], 0.0f);
            ASSERT_LT(s.capturePhase[m], 2001.0f);
        }
    }
    ASSERT_NE(s.captureSlot[0], s.captureSlot[1]);
    ASSERT_GE(s.lastGrain, 0);
    ASSERT_LT(s.lastGrain, GrainShifter::kSlots);
    for (int k = 0; k < GrainShifter::kSlots; ++k) {
        const auto slot = static_cast<std::size_t>(k);
        ASSERT_GE(s.grainLength[slot], 1);
        ASSERT_LE(s.grainLength[slot], 2001);
        ASSERT_GE(s.startOffset[slot], 0.0f);
        ASSERT_LT(s.startOffset[slot], 1.0f);
    }
    for (int v = 0; v < GrainShifter::kVoices; ++v) {
        const auto voice = static_cast<std::size_t>(v);
        if (s.voicePosition[voice] >= 0.0f) {
            ASSERT_GE(s.voiceSlot[voice], 0);
            ASSERT_LT(s.voiceSlot[voice], GrainShifter::kSlots);
        } else {
            ASSERT_EQ(s.voicePosition[voice], -1.0f);
        }
    }
    ASSERT_GE(s.delayWriteIndex, 0);
    ASSERT_LT(s.delayWriteIndex, GrainShifter::kDelayFrames);
}

int activeVoices(const GrainShifter& s) {
    return static_cast<int>(std::count_if(s.voicePosition.begin(), s.voicePosition.end(),
                                          [](float p) { return p >= 0.0f; }));
}

TEST(GrainShifter, LaunchesFromThe89thFrameUntilTheFirstGrainIsDone) {
    // Construction values: the first launch plays the silent 100-frame slot 1 and keeps the
    // 88.2-frame spacing. Machine 1 starts capturing into slot 1 at frame 170, which gives the
    // slot the period of note 60, so the second launch (still slot 1) takes that spacing; by
    // the third, machine 0's grain (1.5 periods of note 60) is complete and plays.
    auto s = std::make_unique<GrainShifter>();
    std::vector<std::pair<int, std::int32_t>> launches; // frame (from 1), slot
    for (int frame = 1; frame <= 400; ++frame) {
        float left = 0.5f;
        float right = -0.5f;
        s->processFrame(left, right);
        for (int v = 0; v < GrainShifter::kVoices; ++v) {
            if (s->voicePosition[static_cast<std::size_t>(v)] == 0.0f) {
                launches.emplace_back(frame, s->voiceSlot[static_cast<std::size_t>(v)]);
            }
        }
        if (frame <= 89) {
            EXPECT_EQ(left, 0.0f) << frame;
        }
    }
    const std::vector<std::pair<int, std::int32_t>> expected = {{89, 1}, {177, 1}, {345, 0}};
    EXPECT_EQ(launches, expected);
    EXPECT_EQ(s->grainLength[0], 253); // trunc(1.5 x 44100 / 261.63) + 1 frames
    EXPECT_NEAR(s->launchSpacing, 44100.0f / 261.6256f, 0.01f);
}

TEST(GrainShifter, EqualNotesKeepThePitchWithARipplingGain) {
    // A constant input shows the sum of the overlapping windows directly.
    auto dc = makeShifter(57.0f, 57.0f);
    const auto gain = run(*dc, std::vector<float>(20000, 1.0f));
    const auto tail = std::vector<float>(gain.begin() + 10000, gain.end());
    const auto [low, high] = std::minmax_element(tail.begin(), tail.end());
    const double mean = std::accumulate(tail.begin(), tail.end(), 0.0) / tail.size();
    EXPECT_NEAR(*low, 0.67f, 0.03f);
    EXPECT_NEAR(*high, 1.0f, 0.02f);
    EXPECT_NEAR(mean, 0.75, 0.02);

    auto tone = makeShifter(57.0f, 57.0f);
    const auto out = run(*tone, harmonicTone(220.0, 20000, 6));
    EXPECT_NEAR(kRate / measurePeriod(out, 8000, 16000, 60, 1000), 220.0, 0.5);
}

TEST(GrainShifter, LaunchSpacingSetsThePitchAndFormantRatioKeepsIt) {
    struct Case {
        float source, target, formant;
    };
    const Case cases[] = {{57, 69, 1.0f}, {57, 45, 1.0f}, {57, 64, 1.0f},    {50, 62, 2.0f},
                          {50, 62, 0.5f}, {64, 57, 1.0f}, {45, 52, 1.41421f}};
    for (const Case& c : cases) {
        auto s = makeShifter(c.source, c.target, c.formant);
        const auto out = run(*s, harmonicTone(frequencyOfNote(c.source), 24000, 6));
        const double expected = frequencyOfNote(c.target);
        const double period =
            measurePeriod(out, 8000, 24000, static_cast<int>(0.7 * kRate / expected),
                          static_cast<int>(1.3 * kRate / expected));
        ASSERT_GT(period, 0.0) << c.source << " -> " << c.target;
        EXPECT_NEAR(centsOff(kRate / period, expected), 0.0, 5.0)
            << c.source << " -> " << c.target << " formant " << c.formant;
    }
}

TEST(GrainShifter, FormantRatioMovesTheSpectrumAndVoicesOverlapUpToSixteen) {
    // Formant ratio 2 replays a 220 Hz grain at 440 Hz under launches every 220 Hz period: the
    // crossings double while the pitch stays.
    const auto crossings = [](const std::vector<float>& x) {
        int n = 0;
        for (std::size_t i = 8001; i < x.size(); ++i) {
            n += (x[i - 1] < 0.0f) != (x[i] < 0.0f);
        }
        return n;
    };
    const auto input = harmonicTone(220.0, 24000);
    auto plain = makeShifter(57.0f, 57.0f, 1.0f);
    auto raised = makeShifter(57.0f, 57.0f, 2.0f);
    const auto plainOut = run(*plain, input);
    const auto raisedOut = run(*raised, input);
    EXPECT_NEAR(static_cast<double>(crossings(raisedOut)) / crossings(plainOut), 2.0, 0.15);
    EXPECT_NEAR(kRate / measurePeriod(raisedOut, 8000, 24000, 150, 300), 220.0, 1.0);

    // Three octaves up with the formants down: a grain of 3 target periods' worth of reading
    // for every eighth of a source period needs 24 voices; with 16, launches are skipped.
    auto crowded = makeShifter(45.0f, 81.0f, 0.5f);
    int launches = 0;
    int launchPoints = 0;
    int most = 0;
    for (const float x : harmonicTone(110.0, 20000)) {
        const float clock = crowded->launchClock;
        float left = x;
        float right = x;
        crowded->processFrame(left, right);
        launchPoints += crowded->launchClock < clock;
        launches += std::count(crowded->voicePosition.begin(), crowded->voicePosition.end(), 0.0f);
        most = std::max(most, activeVoices(*crowded));
        expectInside(*crowded);
    }
    EXPECT_EQ(most, GrainShifter::kVoices);
    EXPECT_LT(launches, launchPoints);
    EXPECT_GT(launches, launchPoints / 2);
}

TEST(GrainShifter, CaptureStartTakesPeriodsFromTheNotes) {
    struct Case {
        float source, target;
        float sourcePeriod, targetPeriod;
    };
    const float c4 = 44100.0f / 261.6256f;
    const Case cases[] = {
        {60.0f, 72.0f, c4, c4 / 2.0f},
        {60.0f, 48.0f, c4, c4 * 2.0f},
        {0.0f, 60.0f, 88.2f, 88.2f}, // no source note: 2 ms each
        {-3.0f, 60.0f, 88.2f, 88.2f},
        {60.0f, -5.0f, c4, -44100.0f},         // a negative note counts as -1 Hz
        {60.0f, 0.0f, c4, 44100.0f / 8.1758f}, // note 0 is 8.18 Hz
    };
    for (const Case& c : cases) {
        auto s = makeShifter(c.source, c.target);
        float left = 0.0f;
        float right = 0.0f;
        s->processFrame(left, right); // machine 0 starts slot 0
        EXPECT_NEAR(s->sourcePeriod[0], c.sourcePeriod, 0.01f) << c.source << " " << c.target;
        EXPECT_NEAR(s->targetPeriod[0], c.targetPeriod, 0.02f) << c.source << " " << c.target;
        EXPECT_FLOAT_EQ(s->captureEnd[0], 1.5f * s->sourcePeriod[0]);
    }
}

TEST(GrainShifter, NegativeTargetNoteLaunchesEveryFrameOnlyWhileItsGrainIsNewest) {
    // A negative target note (period -44,100) for 2 ms, as a first held key gives before the
    // key's pitch reaches the voice changer, then the octave: launches at every frame while
    // the grains captured in those 2 ms are the newest, then every target period again.
    auto s = makeShifter(57.0f, 69.0f, 1.0f);
    const auto tone = harmonicTone(220.0, 30000, 4);
    std::vector<float> out(tone.size());
    std::vector<int> launchFrames;
    for (std::size_t i = 0; i < tone.size(); ++i) {
        s->targetNote = i >= 6000 && i < 6088 ? -0.376f : 69.0f;
        float left = tone[i];
        float right = tone[i];
        s->processFrame(left, right);
        out[i] = left;
        if (std::count(s->voicePosition.begin(), s->voicePosition.end(), 0.0f) > 0) {
            launchFrames.push_back(static_cast<int>(i));
        }
        ASSERT_LT(s->launchClock, 1000.0f) << i;
    }
    int everyFrame = 0;
    for (std::size_t k = 1; k < launchFrames.size(); ++k) {
        everyFrame += launchFrames[k] - launchFrames[k - 1] == 1;
    }
    EXPECT_GT(everyFrame, 0);
    // The delay line holds the 2 ms for 1,800 frames; well after that the octave is back.
    EXPECT_NEAR(kRate / measurePeriod(out, 12000, 30000, 60, 1000), 440.0, 1.0);
}

TEST(GrainShifter, ClearSilencesTheStoredAudioForOneDelay) {
    auto s = makeShifter(57.0f, 69.0f);
    run(*s, harmonicTone(220.0, 5000, 4));
    ASSERT_GT(activeVoices(*s), 0);
    s->clear();
    const auto out = run(*s, harmonicTone(220.0, 4000, 4));
    for (int i = 0; i < kDelay; ++i) {
        ASSERT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << i;
    }
    EXPECT_TRUE(std::any_of(out.begin() + kDelay, out.end(), [](float x) { return x != 0.0f; }));
}

TEST(GrainShifter, LongSourcePeriodsEndAtTheCaptureLimitWithoutOffset) {
    // At 8,388,607 Hz the period of note 57 is about 38,000 samples: every capture stage ends at
    // the 2,000-frame limit and the next grain starts at phase 0 with no offset.
    auto s = makeShifter(57.0f, 57.0f);
    s->sampleRate = 8388607.0f;
    const auto out = run(*s, harmonicTone(2000.0, 30000, 1, 0.3, 8388607));
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out[i])) << i;
    }
    EXPECT_EQ(s->grainLength[static_cast<std::size_t>(s->lastGrain)], 2001);
    expectInside(*s);
}

TEST(GrainShifter, WritesAndReadsStayInsideTheSlotsForAnyInput) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float notes[] = {60.0f, 0.0f,   -1.0f, 38.5f, 85.0f, 1e-3f,
                           1e30f, -1e30f, kNaN,  kInf,  -kInf, 200.0f};
    const float rates[] = {44100.0f, 500.0f, 1.0f, 192000.0f, 1e6f, 8388607.0f, 0.0f, 22.0f};
    const float formants[] = {1.0f, 0.5f, 2.0f, 0.0f, -1.0f, 1e6f, kNaN, kInf};
    const std::int32_t delays[] = {kDelay, 1, 0, -5, 44100, 44101, 1 << 30, -(1 << 30)};
    Lcg random(99);
    const auto pick = [&random](const auto& table) {
        return table[random.next() % (sizeof table / sizeof table[0])];
    };
    auto s = std::make_unique<GrainShifter>();
    for (int round = 0; round < 400; ++round) {
        s->sourceNote =
            random.next() % 3 == 0 ? pick(notes) : 20.0f + 80.0f * (random.uniform() + 1);
        s->targetNote =
            random.next() % 3 == 0 ? pick(notes) : 20.0f + 80.0f * (random.uniform() + 1);
        if (random.next() % 4 == 0) {
            s->sampleRate = pick(rates);
        }
        if (random.next() % 4 == 0) {
            s->formantRatio = pick(formants);
        }
        if (random.next() % 8 == 0) {
            s->delayLength = pick(delays);
        }
        const int frames = static_cast<int>(random.next() % 3000);
        for (int k = 0; k < frames; ++k) {
            float left = random.next() % 500 == 0 ? kNaN : random.uniform();
            float right = random.uniform();
            s->processFrame(left, right);
        }
        expectInside(*s);
    }
}

} // namespace

namespace {

// Everything that later frames depend on, and the audio in the store.
void expectSameState(const GrainShifter& a, const GrainShifter& b, const char* what) {
    const auto same = [](const auto& x, const auto& y) {
        return std::memcmp(&x, &y, sizeof x) == 0;
    };
    EXPECT_TRUE(same(a.voicePosition, b.voicePosition)) << what;
    EXPECT_TRUE(same(a.voiceSlot, b.voiceSlot)) << what;
    EXPECT_TRUE(same(a.captureState, b.captureState)) << what;
    EXPECT_TRUE(same(a.capturePhase, b.capturePhase)) << what;
    EXPECT_TRUE(same(a.captureSlot, b.captureSlot)) << what;
    EXPECT_TRUE(same(a.grainLength, b.grainLength)) << what;
    EXPECT_TRUE(same(a.startOffset, b.startOffset)) << what;
    EXPECT_TRUE(same(a.fadeOutStart, b.fadeOutStart)) << what;
    EXPECT_TRUE(same(a.targetPeriod, b.targetPeriod)) << what;
    EXPECT_TRUE(same(a.launchClock, b.launchClock)) << what;
    EXPECT_TRUE(same(a.launchSpacing, b.launchSpacing)) << what;
    EXPECT_EQ(a.lastGrain, b.lastGrain) << what;
    EXPECT_EQ(a.delayWriteIndex, b.delayWriteIndex) << what;
    EXPECT_EQ(std::memcmp(a.grainStore.data(), b.grainStore.data(),
                          a.grainStore.size() * sizeof(GrainShifter::Frame)),
              0)
        << what;
}

} // namespace

TEST(GrainShifter, BlocksGiveTheBitsOfTheFrames) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float rate;
        float formants[3]; // stepped through between blocks
        bool wild;         // notes, rates and inputs outside what the voice changer gives
        int longest;       // frames per block, up to
        bool bursts;       // NaN and infinite input, whose differences and sums meet NaNs of
                           // both signs
    };
    const Case cases[] = {
        {"voice-like notes at 44.1 kHz", 44100.0f, {1.0f, 1.414f, 0.5f}, false, 300, false},
        {"formants up at 48 kHz", 48000.0f, {2.0f, 1.7f, 1.2f}, false, 300, false},
        {"formants down at 96 kHz", 96000.0f, {0.5f, 0.6f, 0.8f}, false, 300, false},
        {"long grains at 8 kHz", 8000.0f, {0.5f, 1.0f, 0.7f}, false, 300, false},
        {"short blocks at 8 kHz", 8000.0f, {0.5f, 1.0f, 0.7f}, false, 10, false},
        {"sized slots at 768 kHz", 768000.0f, {1.0f, 0.5f, 2.0f}, false, 300, false},
        {"any notes, rates and input", 44100.0f, {1.0f, -1.0f, 0.0f}, true, 300, true},
        {"any notes in short blocks", 96000.0f, {1.0f, 0.5f, 2.0f}, true, 10, true},
    };
    // Both kernels: eight frames at a time where the processor runs it, and four.
    for (const Case& c : cases) {
        for (const bool eightWide : {true, false}) {
            if (eightWide && !halvo::avxKernelsUsable()) {
                continue;
            }
            auto frames = std::make_unique<GrainShifter>();
            auto blocks = std::make_unique<GrainShifter>();
            blocks->eightWide = eightWide;
            for (GrainShifter* s : {frames.get(), blocks.get()}) {
                s->setSampleRate(c.rate);
                s->delayLength = kDelay;
            }
            Lcg random(5);
            const float notes[] = {60.0f, 0.0f, -1.0f, 38.5f, 130.0f, kNaN, kInf, -30.0f};
            std::vector<float> left(300), right(300), outL(300), outR(300);
            // About 45,000 frames in long blocks, 16,000 in short ones.
            for (int round = 0; round < 96000 / (c.longest + 20); ++round) {
                const bool odd = c.wild && random.next() % 4 == 0;
                const float source =
                    odd ? notes[random.next() % 8] : 40.0f + 10.0f * random.uniform();
                const float target =
                    odd ? notes[random.next() % 8] : 60.0f + 24.0f * random.uniform();
                const float formant = c.formants[round % 3];
                const auto count =
                    static_cast<std::int32_t>(random.next() % static_cast<unsigned>(c.longest));
                const bool burst = c.bursts && random.next() % 4 == 0;
                const float odds[] = {kNaN, kInf, -kInf, 1e30f};
                for (std::size_t k = 0; k < left.size(); ++k) {
                    left[k] = burst && k % 7 < 3 ? odds[random.next() % 4] : random.uniform();
                    right[k] =
                        burst && k % 5 == 0 ? odds[random.next() % 4] : 0.5f * random.uniform();
                }
                const bool newRate = c.wild && random.next() % 16 == 0;
                const float rate = 100.0f + 90000.0f * (random.uniform() + 1.0f);
                for (GrainShifter* s : {frames.get(), blocks.get()}) {
                    s->sourceNote = source;
                    s->targetNote = target;
                    s->formantRatio = formant;
                    if (newRate) {
                        s->sampleRate = rate;
                    }
                }
                // Notes that change inside the block, as the estimates change them, sometimes
                // twice at one frame.
                std::vector<GrainShifter::NoteChange> changes;
                for (std::int32_t k = 0; k < count; ++k) {
                    while (random.next() % 32 == 0) {
                        changes.push_back({k, source + 12.0f * random.uniform(),
                                           odd ? notes[random.next() % 8] : target - 5.0f});
                    }
                }
                std::size_t next = 0;
                for (std::int32_t k = 0; k < count; ++k) {
                    for (; next < changes.size() && changes[next].frame == k; ++next) {
                        frames->sourceNote = changes[next].sourceNote;
                        frames->targetNote = changes[next].targetNote;
                    }
                    float l = left[static_cast<std::size_t>(k)];
                    float r = right[static_cast<std::size_t>(k)];
                    frames->processFrame(l, r);
                    outL[static_cast<std::size_t>(k)] = l;
                    outR[static_cast<std::size_t>(k)] = r;
                }
                // In place, as the voice changer may call it.
                blocks->processBlock(left.data(), right.data(), left.data(), right.data(), count,
                                     changes.data(), static_cast<std::int32_t>(changes.size()));
                const auto bytes = static_cast<std::size_t>(count) * sizeof(float);
                ASSERT_EQ(std::memcmp(outL.data(), left.data(), bytes), 0)
                    << c.what << ", round " << round << ", eight wide " << eightWide;
                ASSERT_EQ(std::memcmp(outR.data(), right.data(), bytes), 0)
                    << c.what << ", round " << round << ", eight wide " << eightWide;
            }
            expectSameState(*frames, *blocks, c.what);
        }
    }
}

TEST(GrainShifter, BlocksGiveTheNaNsOfTheFrames) {
    // Steady notes over bursts of NaN and infinities: the voices' differences and sums meet NaNs
    // of both signs, of which the frames keep the first operand's.
    const float odds[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1e30f};
    Lcg random(5);
    std::vector<float> left(44100), right(44100);
    for (std::size_t k = 0; k < left.size(); ++k) {
        left[k] = (k / 300) % 4 == 0 && k % 7 < 3 ? odds[random.next() % 4] : 0.3f;
        right[k] = (k / 300) % 4 == 1 && k % 5 < 2 ? odds[random.next() % 4] : -0.2f;
    }
    auto frames = makeShifter(45.0f, 60.0f);
    std::vector<float> outL(left), outR(right);
    for (std::size_t k = 0; k < left.size(); ++k) {
        frames->processFrame(outL[k], outR[k]);
    }
    EXPECT_GT(std::count_if(outL.begin(), outL.end(), [](float x) { return std::isnan(x); }), 0);
    for (const bool eightWide : {true, false}) {
        if (eightWide && !halvo::avxKernelsUsable()) {
            continue;
        }
        auto blocks = makeShifter(45.0f, 60.0f);
        blocks->eightWide = eightWide;
        std::vector<float> blockL(left), blockR(right);
        for (std::size_t k = 0; k < left.size(); k += 49) {
            const auto n = static_cast<std::int32_t>(std::min<std::size_t>(49, left.size() - k));
            blocks->processBlock(&blockL[k], &blockR[k], &blockL[k], &blockR[k], n);
        }
        EXPECT_EQ(std::memcmp(outL.data(), blockL.data(), left.size() * sizeof(float)), 0)
            << "eight wide " << eightWide;
        EXPECT_EQ(std::memcmp(outR.data(), blockR.data(), right.size() * sizeof(float)), 0)
            << "eight wide " << eightWide;
    }
}

TEST(GrainShifter, SlotsAndCaptureLimitGrowWithTheRateAbove192kHz) {
    struct Case {
        float rate;
        std::int32_t slotFrames;
        float captureLimit;
    };
    const Case cases[] = {
        {44100.0f, 2048, 2000.0f},
        {192000.0f, 2048, 2000.0f},
        {384000.0f, 4096, 4000.0f},
        {768000.0f, 8192, 8000.0f},
        {200000.0f, 2134, 2083.333f},
        {44100.0f, 2048, 2000.0f},
        // Beyond the highest rate a host can set the slots stay at that rate's size.
        {8388607.0f, 89479, 87381.32f},
        {1e30f, 89479, 87381.32f},
    };
    auto s = std::make_unique<GrainShifter>();
    for (const Case& c : cases) {
        s->setSampleRate(c.rate);
        EXPECT_EQ(s->sampleRate, c.rate);
        EXPECT_EQ(s->slotFrames, c.slotFrames) << c.rate;
        EXPECT_FLOAT_EQ(s->captureLimit, c.captureLimit) << c.rate;
        // Up to 192 kHz the store is as large as it always was, also after a higher rate.
        EXPECT_EQ(s->grainStore.size(),
                  static_cast<std::size_t>(GrainShifter::kSlots) * c.slotFrames);
    }
}

TEST(GrainShifter, ChainsGiveTheBitsOfOneAdditionAtATime) {
    // The clocks, phases and read positions the blocks work out several at a time (four lanes
    // wide, and eight where the processor has AVX), against the additions made one by one: across
    // powers of two, from below one, near the end of the exact integers, from odd values, and with
    // stops inside, at the edge of and past a run.
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float starts[] = {0.0f,       0.3f,   0.99999994f, 1.0f,     1.9999999f, 3.5f,
                            16.000002f, 255.7f, 511.99997f,  1023.25f, 2032.0001f, 4194304.5f,
                            8388607.5f, 1.6e7f, -5.25f,      kNaN,     kInf,       1e-30f};
    const float increments[] = {1.0f, 1.414f, 0.5f, 2.0f, 0.70710677f, -1.0f, 1e-8f, kNaN};
    const float limits[] = {kInf, 2.0f, 7.5f, 256.0f, 1024.0f, 8388608.0f, kNaN};
    for (const float x0 : starts) {
        for (const float c : increments) {
            for (const float limit : limits) {
                for (const std::int32_t n : {1, 7, 8, 9, 40, 130}) {
                    std::vector<float> serial;
                    std::int32_t stop = n;
                    float x = x0;
                    for (std::int32_t k = 0; k < n; ++k) {
                        x = x + c;
                        serial.push_back(x);
                        if (x >= limit) {
                            stop = k;
                            break;
                        }
                    }
                    const auto check = [&](const char* what, std::int32_t got,
                                           const std::vector<float>& out) {
                        ASSERT_EQ(got, stop) << what << " from " << x0 << " by " << c;
                        const auto kept = static_cast<std::size_t>(std::min(n, stop + 1));
                        EXPECT_EQ(std::memcmp(out.data(), serial.data(), kept * sizeof(float)), 0)
                            << what << " from " << x0 << " by " << c << ", " << n;
                    };
                    std::vector<float> out(static_cast<std::size_t>(n) + 8);
                    check("chainRun", halvo::chainRun(x0, c, out.data(), n, halvo::AtLeast{limit}),
                          out);
#ifdef HALVO_AVX_KERNELS
                    if (halvo::avxKernelsUsable()) {
                        std::fill(out.begin(), out.end(), 0.0f);
                        check("chainRun8",
                              halvo::chainRun8(x0, c, out.data(), n, halvo::AtLeast{limit}), out);
                    }
#endif
                }
            }
        }
    }
}
