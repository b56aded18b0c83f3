// The pitch detector: lag table, rejection and voicing, the harmonic check, accuracy on tones,
// the vector loop against its scalar reference, and recovery from non-finite input.
#include "engine/PitchDetector.h"

#include "EngineSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace {

using halvo::PitchDetector;
using namespace halvo::test;

// A detector set up as the voice changer sets up its own.
std::unique_ptr<PitchDetector> makeDetector(std::int32_t rate = kRate) {
    auto d = std::make_unique<PitchDetector>();
    d->setSampleRate(rate);
    d->responsiveness = 0.5f;
    d->setTimeConstant(0.13f);
    return d;
}

// A voice of `frames` samples at hz with 150 cents of vibrato, then as many of noise with a NaN
// every nanEvery samples and the largest float every maxEvery, with a burst of the largest float
// halfway that overflows the filter itself: input that makes the filter and the sums start
// afresh now and then.
std::vector<float> voiceThenHostile(double hz, int frames, std::int32_t rate, std::uint32_t seed,
                                    int nanEvery, int maxEvery) {
    Lcg random(seed);
    std::vector<float> x = voiceLike(hz, frames, 150.0, rate);
    for (int i = 0; i < frames; ++i) {
        const bool burst = i >= frames / 2 && i < frames / 2 + 300;
        x.push_back(i % nanEvery == 0            ? std::numeric_limits<float>::quiet_NaN()
                    : burst || i % maxEvery == 0 ? std::numeric_limits<float>::max()
                                                 : random.uniform());
    }
    return x;
}

struct Estimate {
    float note;
    std::int32_t voiced;
    std::int32_t candidate; // previousIndex after the estimate
};

// Feeds the signal and estimates once per millisecond as the voice changer does.
std::vector<Estimate> track(PitchDetector& d, const std::vector<float>& x, int rate = kRate) {
    std::vector<Estimate> out;
    const float period = static_cast<float>(rate) * 0.001f;
    float phase = 0.0f;
    for (const float sample : x) {
        d.pushSample(sample);
        phase += 1.0f;
        if (phase >= period) {
            phase -= period;
            Estimate e{};
            e.note = d.estimate(e.voiced);
            e.candidate = d.previousIndex;
            out.push_back(e);
        }
    }
    return out;
}

TEST(PitchDetector, LagTableTimeConstantAndLowPassFollowTheRate) {
    struct Case {
        std::int32_t rate;
        int k;
        std::int32_t lagInt;
        float lagFrac;
    };
    const Case cases[] = {
        {44100, 0, 600, 0.6849f}, {44100, 24, 300, 0.3424f}, {44100, 95, 38, 0.6429f},
        {48000, 0, 653, 0.8067f}, {96000, 0, 1307, 0.6134f}, {96000, 95, 84, 0.1206f},
    };
    for (const Case& c : cases) {
        auto d = makeDetector(c.rate);
        EXPECT_EQ(d->lagInt[static_cast<std::size_t>(c.k)], c.lagInt) << c.rate << " " << c.k;
        EXPECT_NEAR(d->lagFrac[static_cast<std::size_t>(c.k)], c.lagFrac, 1e-4f)
            << c.rate << " " << c.k;
    }

    auto d = makeDetector();
    EXPECT_FLOAT_EQ(d->decay, 0.9990756f);
    EXPECT_NEAR(d->b0, 0.00020013f, 1e-8f);
    EXPECT_NEAR(d->b1, 0.00040026f, 1e-8f);
    EXPECT_EQ(d->b2, d->b0);
    EXPECT_NEAR(d->a1, -1.9711083f, 1e-7f);
    EXPECT_NEAR(d->a2, 0.9719089f, 1e-7f);
    // A fresh detector's own responsiveness (1.0) gives the shortest time constant.
    PitchDetector fresh;
    fresh.setSampleRate(kRate);
    EXPECT_FLOAT_EQ(fresh.timeConstant, 0.03f);
}

TEST(PitchDetector, SilenceIsRejectedWithTheHeldNote) {
    auto d = makeDetector();
    for (const Estimate& e : track(*d, std::vector<float>(4410, 0.0f))) {
        EXPECT_EQ(e.note, 78.0f);
        EXPECT_EQ(e.voiced, 0);
        EXPECT_EQ(e.candidate, -1);
    }
    for (const float a : d->accumulators) {
        EXPECT_EQ(a, 0.0f);
    }

    // After a tone the held note is the tone's; clear brings back the resting note.
    track(*d, harmonicTone(220.0, kRate / 2));
    std::int32_t voiced = 1;
    EXPECT_NEAR(d->estimate(voiced), 57.0f, 0.01f);
    d->clear();
    const auto afterClear = track(*d, std::vector<float>(441, 0.0f));
    ASSERT_FALSE(afterClear.empty());
    EXPECT_EQ(afterClear.back().note, 78.0f);
    EXPECT_EQ(afterClear.back().voiced, 0);
}

TEST(PitchDetector, SteadySineSettlesOnCandidate38AndApproachesNote57) {
    auto d = makeDetector();
    const auto estimates = track(*d, harmonicTone(220.0, kRate));
    int voicedCount = 0;
    int rejected = 0;
    for (std::size_t i = estimates.size() / 2; i < estimates.size(); ++i) {
        const Estimate& e = estimates[i];
        EXPECT_NEAR(e.note, 57.0f, 0.01f);
        if (e.voiced != 0) {
            ++voicedCount;
            EXPECT_EQ(e.candidate, 38);
        } else {
            ++rejected;
        }
    }
    EXPECT_GT(voicedCount, 0);
    // On a pure sine the lenient rule for a candidate near the previous one accepts a
    // harmonic group whose target climbs to candidate 95, so every other estimate is
    // rejected; the held note stays where the voiced ones put it.
    EXPECT_GT(rejected, 0);
}

TEST(PitchDetector, PeriodicTonesAreDetectedWithinACent) {
    struct Case {
        double hz;
        bool voice; // voice-like formant signal rather than a harmonic tone
    };
    const Case cases[] = {{82.41, false},  {110.0, false},  {146.83, false}, {196.0, false},
                          {261.63, false}, {349.23, false}, {466.16, false}, {659.26, false},
                          {98.0, true},    {130.81, true},  {185.0, true},   {277.18, true}};
    for (const Case& c : cases) {
        auto d = makeDetector();
        const auto x = c.voice ? voiceLike(c.hz, kRate) : harmonicTone(c.hz, kRate, 8);
        const auto estimates = track(*d, x);
        const double expected = noteOfFrequency(c.hz);
        double worst = 0.0;
        for (std::size_t i = estimates.size() / 3; i < estimates.size(); ++i) {
            worst = std::max(worst, std::abs(estimates[i].note - expected));
        }
        EXPECT_LT(worst, 0.01) << c.hz << " Hz " << (c.voice ? "voice" : "tone");
    }
}

// Accumulator profiles shaped by hand: a baseline of 1 with dips, to drive estimate alone.
struct ProfileCase {
    const char* what;
    std::vector<std::pair<int, float>> dips;
    float scale;
    std::int32_t previous;
    std::int32_t candidate; // expected previousIndex after the estimate: best, or -1
    std::int32_t voiced;
    float raw; // expected semitones above note 38 when the estimate is not rejected
};

TEST(PitchDetector, EstimateChecksHarmonicsRefinesAndRejects) {
    constexpr float kSymmetricBias = 0.0077f; // both neighbours equal: s = 1
    const ProfileCase cases[] = {
        {"double period moved up",
         {{14, 0.02f}, {38, 0.05f}},
         1.0f,
         -1,
         38,
         1,
         19 - kSymmetricBias},
        {"triple period moved up",
         {{12, 0.05f}, {22, 0.02f}, {36, 0.05f}, {60, 0.05f}},
         1.0f,
         -1,
         60,
         1,
         30 - kSymmetricBias},
        // The same double-period profile with a previous candidate close by: the lenient rule
        // accepts the first group whose average is below the mean (h = 8 here), lands on the
        // flat baseline at 86 and is rejected there.
        {"lenient rule near previous", {{14, 0.02f}, {38, 0.05f}}, 1.0f, 38, -1, 0, 0.0f},
        {"far previous uses strict rule",
         {{14, 0.02f}, {38, 0.05f}},
         1.0f,
         90,
         38,
         1,
         19 - kSymmetricBias},
        {"single dip stays", {{50, 0.05f}}, 1.0f, -1, 50, 1, 25 - kSymmetricBias},
        {"minimum leaning up",
         {{49, 0.55f}, {50, 0.05f}, {51, 0.3f}},
         1.0f,
         -1,
         50,
         1,
         25 + 0.11995f},
        {"minimum at 1 rejected", {{1, 0.01f}}, 1.0f, -1, -1, 0, 0.0f},
        {"minimum at 94 rejected", {{94, 0.01f}}, 1.0f, -1, -1, 0, 0.0f},
        {"climb to 95 rejected", {{93, 0.2f}, {94, 0.1f}, {95, 0.05f}}, 1.0f, -1, -1, 0, 0.0f},
        {"shallow dip rejected", {{50, 0.65f}}, 1.0f, -1, -1, 0, 0.0f},
        {"near silence rejected", {{50, 0.05f}}, 0.00005f, -1, -1, 0, 0.0f},
        {"weak dip unvoiced but followed", {{50, 0.4f}}, 1.0f, -1, 50, 0, 25 - kSymmetricBias},
        {"quiet but above silence", {{50, 0.05f}}, 0.005f, -1, 50, 0, 25 - kSymmetricBias},
    };
    constexpr float kStart = 30.0f; // smoothed semitones before the estimate
    for (const ProfileCase& c : cases) {
        auto d = makeDetector();
        d->accumulators.fill(c.scale);
        for (const auto& [index, value] : c.dips) {
            d->accumulators[static_cast<std::size_t>(index)] = value * c.scale;
        }
        d->previousIndex = c.previous;
        d->smoothedSemitones = kStart;
        std::int32_t voiced = -7;
        const float note = d->estimate(voiced);
        EXPECT_EQ(d->previousIndex, c.candidate) << c.what;
        EXPECT_EQ(voiced, c.voiced) << c.what;
        const float expected = c.candidate < 0 ? kStart : kStart + (c.raw - kStart) * 0.1f;
        EXPECT_NEAR(note, 38.0f + expected, 2e-5f) << c.what;
    }
}

TEST(PitchDetector, BoundsForTheMeanChooseAsTheMeanInOrder) {
    // Profiles at the edge of each comparison with the mean: the rejection and weak shares, the
    // silent and weak means, the lenient and strict harmonic rules. One value (the knob) runs
    // across the edge in steps finer than the bounds are wide, so that some comparisons fall
    // inside them and the estimate must take the sum in order to tell.
    struct Edge {
        const char* what;
        std::int32_t previous;
        double centre;
        void (*fill)(std::array<float, PitchDetector::kCandidates>&, float knob);
    };
    // Flat at 1 with one dip at 50, the knob.
    const auto dip = [](std::array<float, PitchDetector::kCandidates>& a, float knob) {
        a.fill(1.0f);
        a[50] = knob;
    };
    // Flat at the knob, with a dip at 50 a twentieth as deep.
    const auto level = [](std::array<float, PitchDetector::kCandidates>& a, float knob) {
        a.fill(knob);
        a[50] = 0.05f * knob;
    };
    // A dip at 50 and the fundamental twice as high (candidates 74, 36 and 26) at the knob.
    const auto harmonic = [](std::array<float, PitchDetector::kCandidates>& a, float knob) {
        a.fill(1.0f);
        a[50] = 0.05f;
        a[74] = a[36] = a[26] = knob;
    };
    const double strictMean = 90.1775 / 93.55; // mean - knob = 0.85 (mean - 0.05)
    const Edge edges[] = {
        {"rejection share", -1, 55.8 / 93.4, dip},
        {"weak share", -1, 27.9 / 93.7, dip},
        {"silent mean", -1, 1e-4 * 94.0 / 93.05, level},
        {"weak mean", -1, 0.01 * 94.0 / 93.05, level},
        {"lenient harmonic rule", 50, 90.05 / 91.0, harmonic},
        {"strict harmonic rule", -1, 0.15 * strictMean + 0.0425, harmonic},
    };
    for (const Edge& e : edges) {
        std::set<std::int32_t> outcomes;
        for (int step = -100; step <= 100; ++step) {
            const auto knob = static_cast<float>(e.centre * (1.0 + 2e-6 * step));
            std::unique_ptr<PitchDetector> d[2] = {makeDetector(), makeDetector()};
            d[1]->exactMean = true;
            float note[2];
            std::int32_t voiced[2];
            for (int i = 0; i < 2; ++i) {
                e.fill(d[i]->accumulators, knob);
                d[i]->previousIndex = e.previous;
                d[i]->smoothedSemitones = 30.0f;
                note[i] = d[i]->estimate(voiced[i]);
            }
            ASSERT_EQ(std::memcmp(&note[0], &note[1], sizeof(float)), 0) << e.what << " " << step;
            ASSERT_EQ(voiced[0], voiced[1]) << e.what << " " << step;
            ASSERT_EQ(d[0]->previousIndex, d[1]->previousIndex) << e.what << " " << step;
            outcomes.insert(voiced[0] * 1000 + d[0]->previousIndex);
        }
        // The knob's range reaches both sides of the edge.
        EXPECT_GE(outcomes.size(), 2u) << e.what;
    }
}

TEST(PitchDetector, SmoothingCoversTwoThirdsOfAJumpInTenEstimates) {
    auto d = makeDetector();
    d->accumulators.fill(1.0f);
    d->accumulators[50] = 0.05f; // raw 25 - 0.0077
    const float raw = 25.0f - 0.0077f;
    d->smoothedSemitones = raw - 12.0f;
    std::int32_t voiced = 0;
    float note = 0.0f;
    for (int i = 0; i < 10; ++i) {
        note = d->estimate(voiced);
    }
    EXPECT_NEAR((note - 38.0f - (raw - 12.0f)) / 12.0f, 1.0 - std::pow(0.9, 10), 1e-4);
}

TEST(PitchDetector, VectorLoopsGiveTheScalarBits) {
    // Voice-like input with gliding pitch, then noise with a few non-finite and overflowing
    // samples; the block path, with each of its kernels, in runs of 1 to 64 samples, of the
    // estimate spacing, of a whole slice and longer. Above 1.2 MHz the low lags exceed the
    // ring, and at 2 MHz one lag comes within a slice of a whole ring, which shortens the runs.
    for (const std::int32_t rate : {8000, 44100, 48000, 96000, 192000, 2000000, 8388607}) {
        auto scalar = makeDetector(rate);
        auto vector = makeDetector(rate);
        auto block = makeDetector(rate);
        auto narrow = makeDetector(rate);
        narrow->eightWide = false; // the four-wide kernel, whatever the processor
        const std::vector<float> x = voiceThenHostile(140.0, 60000, rate, 1234, 4999, 7001);
        const auto same = [](const PitchDetector& a, const PitchDetector& b) {
            return std::memcmp(a.accumulators.data(), b.accumulators.data(),
                               sizeof a.accumulators) == 0 &&
                   std::memcmp(a.history.data(), b.history.data(), sizeof a.history) == 0 &&
                   std::memcmp(a.slope.data(), b.slope.data(), sizeof a.slope) == 0 &&
                   a.historyIndex == b.historyIndex && a.y1 == b.y1 && a.y2 == b.y2;
        };
        Lcg runs(77);
        std::size_t at = 0;
        while (at < x.size()) {
            const std::uint32_t kind = runs.next() >> 29;
            const std::size_t wanted = kind < 5    ? 1 + (runs.next() >> 8) % 64
                                       : kind == 5 ? static_cast<std::size_t>(rate / 1000)
                                       : kind == 6 ? PitchDetector::kRunFrames
                                                   : 700;
            const std::size_t n = std::min(wanted, x.size() - at);
            for (std::size_t i = at; i < at + n; ++i) {
                scalar->pushSampleReference(x[i]);
                vector->pushSample(x[i]);
            }
            block->pushBlock(x.data() + at, static_cast<std::int32_t>(n));
            narrow->pushBlock(x.data() + at, static_cast<std::int32_t>(n));
            at += n;
            ASSERT_TRUE(same(*vector, *scalar)) << rate << " at " << at;
            ASSERT_TRUE(same(*block, *scalar)) << rate << " at " << at << " after " << n;
            ASSERT_TRUE(same(*narrow, *scalar)) << rate << " at " << at << " after " << n;
            std::int32_t voiced = 0;
            const float note = scalar->estimate(voiced);
            for (PitchDetector* d : {vector.get(), block.get(), narrow.get()}) {
                ASSERT_EQ(d->estimate(voiced), note) << rate;
            }
        }
        // The slopes the block path reads are those of the ring and its copy.
        for (std::size_t j = 0; j + 1 < block->history.size(); ++j) {
            ASSERT_EQ(block->slope[j], block->history[j] - block->history[j + 1])
                << rate << " " << j;
        }
    }
}

TEST(PitchDetector, BlocksThatStopForEstimatesGiveTheScalarEstimates) {
    // Blocks up to past two runs long, stopping for estimates anywhere in them: after the
    // first sample, at a tile's end, twice at one sample and at the block's end; the input's
    // NaNs and overflows make some of those estimates start the sums afresh, which the rest of
    // the block must see. Each kernel, at rates where the runs are whole slices and where a
    // lag near the ring shortens them.
    for (const std::int32_t rate : {8000, 44100, 2000000}) {
        for (const bool eightWide : {true, false}) {
            auto scalar = makeDetector(rate);
            auto stopped = makeDetector(rate);
            stopped->eightWide = stopped->eightWide && eightWide;
            const std::vector<float> x = voiceThenHostile(120.0, 30000, rate, 99, 3001, 4003);
            struct Seen {
                PitchDetector* detector;
                std::vector<float> notes;
                std::vector<std::int32_t> at;
            } seen{stopped.get(), {}, {}};
            const PitchDetector::StopHandler record = [](void* context, std::int32_t samples) {
                auto& s = *static_cast<Seen*>(context);
                std::int32_t voiced = 0;
                s.notes.push_back(s.detector->estimate(voiced));
                s.at.push_back(samples);
            };
            Lcg runs(5);
            std::size_t at = 0;
            while (at < x.size()) {
                const auto n = static_cast<std::int32_t>(
                    std::min<std::size_t>(1 + (runs.next() >> 8) % 1100, x.size() - at));
                std::vector<std::int32_t> stops;
                for (const std::int32_t s :
                     {1, 8, 8,
                      1 + static_cast<std::int32_t>((runs.next() >> 8) %
                                                    static_cast<std::uint32_t>(n)),
                      n}) {
                    stops.push_back(std::min(s, n));
                }
                std::sort(stops.begin(), stops.end());
                std::vector<float> expected;
                std::size_t next = 0;
                for (std::int32_t i = 0; i < n; ++i) {
                    scalar->pushSampleReference(x[at + static_cast<std::size_t>(i)]);
                    for (; next < stops.size() && stops[next] == i + 1; ++next) {
                        std::int32_t voiced = 0;
                        expected.push_back(scalar->estimate(voiced));
                    }
                }
                seen.notes.clear();
                seen.at.clear();
                stopped->pushBlock(x.data() + at, n, stops.data(),
                                   static_cast<std::int32_t>(stops.size()), record, &seen);
                ASSERT_EQ(seen.at, stops) << rate;
                ASSERT_EQ(std::memcmp(seen.notes.data(), expected.data(),
                                      expected.size() * sizeof(float)),
                          0)
                    << rate << " " << eightWide << " at " << at;
                ASSERT_EQ(std::memcmp(stopped->accumulators.data(), scalar->accumulators.data(),
                                      sizeof scalar->accumulators),
                          0)
                    << rate << " " << eightWide << " at " << at;
                at += static_cast<std::size_t>(n);
            }
        }
    }
}

TEST(PitchDetector, VectorScanFindsTheScalarMinimum) {
    // Ties (the lowest index wins) in every lane and in the two candidates past the last whole
    // vector, the ends of the scan, values no smaller than the starting minimum, infinities,
    // and random profiles.
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::vector<float>> profiles;
    for (const int dip : {1, 2, 3, 4, 5, 47, 90, 92, 93, 94}) {
        for (const int twin : {0, 1, 4, 46}) {
            std::vector<float> p(PitchDetector::kCandidates, 2.0f);
            p[static_cast<std::size_t>(dip)] = 0.5f;
            if (twin != 0 && dip + twin <= 94) {
                p[static_cast<std::size_t>(dip + twin)] = 0.5f;
            }
            p[0] = p[95] = 0.0f; // outside the scan
            profiles.push_back(p);
        }
    }
    profiles.emplace_back(PitchDetector::kCandidates, 0.0f);
    profiles.emplace_back(PitchDetector::kCandidates, 1e10f);
    profiles.emplace_back(PitchDetector::kCandidates, 3e10f);
    profiles.emplace_back(PitchDetector::kCandidates, inf);
    Lcg random(99);
    for (int i = 0; i < 200; ++i) {
        std::vector<float> p(PitchDetector::kCandidates);
        for (float& v : p) {
            v = static_cast<float>(random.next() >> 28); // few values, many ties
        }
        if (i % 3 == 0) {
            p[static_cast<std::size_t>(1 + random.next() % 94)] = inf;
        }
        profiles.push_back(p);
    }
    auto d = makeDetector();
    for (const auto& p : profiles) {
        std::copy(p.begin(), p.end(), d->accumulators.begin());
        std::int32_t best = 2, expectedBest = 2;
        float min = 1e10f, expectedMin = 1e10f;
        d->scanMinimum(best, min);
        d->scanMinimumReference(expectedBest, expectedMin);
        ASSERT_EQ(best, expectedBest);
        ASSERT_EQ(min, expectedMin);
    }
}

TEST(PitchDetector, TrackingRecoversAfterNonFiniteOrOverflowingInput) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float bad;
        int burst;          // samples
        int recoverSeconds; // of tone after the burst
    };
    // A non-finite sample is analysed as silence. Finite samples at the float limit overflow
    // the filter and the sums; the analysis restarts those, and the remaining huge (finite)
    // history leaks away at the usual time constant, which takes a few seconds from 1e38.
    const Case cases[] = {{std::numeric_limits<float>::quiet_NaN(), 200, 1},
                          {kInf, 200, 1},
                          {-kInf, 200, 1},
                          {std::numeric_limits<float>::max(), 2000, 8}};
    for (const Case& c : cases) {
        auto d = makeDetector();
        track(*d, harmonicTone(220.0, kRate / 2, 8));
        track(*d, std::vector<float>(static_cast<std::size_t>(c.burst), c.bad));
        for (const float a : d->accumulators) {
            ASSERT_FALSE(std::isnan(a)) << c.bad;
        }
        const auto after = track(*d, harmonicTone(329.63, kRate * c.recoverSeconds, 8));
        ASSERT_FALSE(after.empty());
        EXPECT_NEAR(after.back().note, noteOfFrequency(329.63), 0.01) << c.bad;
        int voiced = 0;
        for (std::size_t i = after.size() - 500; i < after.size(); ++i) {
            voiced += after[i].voiced;
        }
        EXPECT_GT(voiced, 0) << c.bad;
        for (const float a : d->accumulators) {
            EXPECT_TRUE(std::isfinite(a)) << c.bad;
        }
    }
}

TEST(PitchDetector, NonFiniteSampleIsAnalysedAsSilence) {
    auto withNaN = makeDetector();
    auto withZero = makeDetector();
    const auto tone = harmonicTone(185.0, 8000, 5);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        const bool hole = i % 1000 == 500;
        withNaN->pushSample(hole ? std::numeric_limits<float>::quiet_NaN() : tone[i]);
        withZero->pushSample(hole ? 0.0f : tone[i]);
    }
    EXPECT_EQ(std::memcmp(withNaN->accumulators.data(), withZero->accumulators.data(),
                          sizeof withNaN->accumulators),
              0);
    EXPECT_EQ(withNaN->y1, withZero->y1);
}

TEST(PitchDetector, LagsLongerThanTheRingReadInsideIt) {
    // Above about 1.2 MHz the lowest candidates' lags exceed the 16,384-sample ring: the masked
    // index keeps every read inside it (those candidates then see a lag shortened by a whole
    // number of rings), and the estimate stays a note in the detector's range.
    for (const std::int32_t rate : {2000000, 8388607}) {
        auto d = makeDetector(rate);
        EXPECT_GT(d->lagInt[0], PitchDetector::kHistorySize);
        const auto estimates = track(*d, harmonicTone(220.0, rate / 10, 8, 0.3, rate), rate);
        ASSERT_FALSE(estimates.empty());
        for (const Estimate& e : estimates) {
            ASSERT_TRUE(e.note >= 38.0f && e.note < 86.0f) << rate << " " << e.note;
        }
    }
}

} // namespace
