// The processor's aligned mode, which every front end but VST 2.4 uses: the fixed mode's raw
// stream at full Mix, a dry share that comes out with the voice, the reported latency measured
// against the wet path, no stale voice when Mix rises from 0, and a tail that ends in time.
#include "EngineSignals.h"
#include "core/ParamSpec.h"
#include "core/Processor.h"
#include "engine/MoVoiceChanger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace halvo;
using namespace halvo::test;

namespace {

constexpr int kRates[] = {44100, 48000, 96000};
constexpr float kUnityVolume = 0.4f; // Vol 0.4 is a gain of 1

struct Stereo {
    std::vector<float> left, right;
};

// Both input channels carry x. Blocks of `block` frames, or of varying length when block is
// 0; events are (frame, three bytes) sorted by frame.
struct Note {
    int frame;
    unsigned char bytes[3];
};
Stereo render(Processor& p, const std::vector<float>& x, int block = 256,
              const std::vector<Note>& notes = {}) {
    Stereo out{std::vector<float>(x.size()), std::vector<float>(x.size())};
    Lcg lengths(7);
    std::size_t next = 0;
    for (std::size_t at = 0; at < x.size();) {
        const int want = block != 0 ? block : 1 + static_cast<int>(lengths.next() >> 23);
        const int n = static_cast<int>(std::min<std::size_t>(want, x.size() - at));
        std::vector<MidiEvent> events;
        for (; next < notes.size() && notes[next].frame < static_cast<int>(at) + n; ++next) {
            MidiEvent e;
            e.frame = std::max(0, notes[next].frame - static_cast<int>(at));
            std::memcpy(e.bytes, notes[next].bytes, 3);
            events.push_back(e);
        }
        const float* in[] = {&x[at], &x[at]};
        float* o[] = {&out.left[at], &out.right[at]};
        p.process(in, o, n, events.data(), static_cast<std::int32_t>(events.size()));
        at += static_cast<std::size_t>(n);
    }
    return out;
}

std::unique_ptr<Processor> make(Alignment alignment, int rate, Mode mode = Mode::Classic) {
    ProcessorSetup setup;
    setup.alignment = alignment;
    auto p = std::make_unique<Processor>(setup);
    p->setMode(mode);
    p->setSampleRate(rate);
    return p;
}

// Pitch 0, Formant 0, Robot off, unity volume.
void neutral(Processor& p, float mix) {
    p.setParameter(kVol, kUnityVolume);
    p.setParameter(kMix, mix);
    p.setParameter(kPitch, 0.5f);
    p.setParameter(kFormant, 0.5f);
    p.setParameter(kRobot, 0.0f);
}

// The lag in [from, to] at which y follows x best over x's frames [begin, end), by normalised
// cross-correlation.
struct Match {
    int lag = 0;
    double correlation = -2.0;
};
Match bestLag(const std::vector<float>& x, const std::vector<float>& y, int from, int to,
              std::size_t begin, std::size_t end) {
    Match best;
    for (int lag = from; lag <= to; ++lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t i = begin; i < end && i + static_cast<std::size_t>(lag) < y.size(); ++i) {
            const double a = x[i];
            const double b = y[i + static_cast<std::size_t>(lag)];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        const double r = xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
        if (r > best.correlation) {
            best = {lag, r};
        }
    }
    return best;
}

// The RMS over 5 ms, every hop frames, its mean removed.
std::vector<float> envelope(const std::vector<float>& x, int rate, int hop) {
    const std::size_t window = static_cast<std::size_t>(rate / 200);
    std::vector<float> e;
    double mean = 0.0;
    for (std::size_t at = window; at <= x.size(); at += static_cast<std::size_t>(hop)) {
        double sum = 0.0;
        for (std::size_t i = at - window; i < at; ++i) {
            sum += static_cast<double>(x[i]) * x[i];
        }
        e.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(window))));
        mean += e.back();
    }
    mean /= static_cast<double>(e.size());
    for (float& v : e) {
        v = static_cast<float>(v - mean);
    }
    return e;
}

// What the dry share contributes at Mix 50 %: the aligned shifter runs alike at every Mix,
// so at unity volume and below the clipper the half-mix output less half the wet output.
std::vector<float> dryShare(const std::vector<float>& half, const std::vector<float>& wet) {
    std::vector<float> dry(half.size());
    for (std::size_t i = 0; i < half.size(); ++i) {
        dry[i] = 2.0f * half[i] - wet[i];
    }
    return dry;
}

TEST(Alignment, FullMixGivesTheFixedStreamAndOnlyTheReportedLatencyDiffers) {
    for (int rate : kRates) {
        const std::vector<float> x = speechLike(140.0, rate * 3 / 4, rate, 3);
        const std::vector<Note> notes = {
            {rate / 4, {0x90, 64, 100}}, {rate / 3, {0xE0, 0, 80}}, {rate / 2, {0x80, 64, 0}}};
        for (int program = 0; program < Processor::namedFactoryProgramCount(); ++program) {
            auto fixed = make(Alignment::Fixed, rate);
            auto aligned = make(Alignment::Aligned, rate);
            fixed->setProgram(program);
            aligned->setProgram(program);
            ASSERT_EQ(aligned->getParameter(kMix), 1.0f);
            const Stereo a = render(*fixed, x, 0, notes);
            const Stereo b = render(*aligned, x, 0, notes);
            EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), a.left.size() * 4), 0)
                << rate << " " << aligned->programName(program);
            EXPECT_EQ(std::memcmp(a.right.data(), b.right.data(), a.right.size() * 4), 0);
            EXPECT_EQ(fixed->latency(), 675);
            EXPECT_EQ(aligned->latency(), MoVoiceChanger::alignedDelay(rate));
        }
    }
}

TEST(Alignment, AtMixZeroTheOutputIsTheInputLateByTheReportedLatencyAtEveryRate) {
    // One instance through rate changes: the figure follows the rate, in either Mode.
    for (Mode mode : {Mode::Classic, Mode::Precise}) {
        auto p = make(Alignment::Aligned, 44100, mode);
        neutral(*p, 0.0f);
        for (int rate : {44100, 48000, 96000, 22050, 192000}) {
            p->setSampleRate(rate);
            const int latency = p->latency();
            ASSERT_GE(latency, MoVoiceChanger::kShifterDelay);
            std::vector<float> x = voiceLike(150.0, latency * 2, 0.0, rate, 5);
            const float peak = std::fabs(*std::max_element(
                x.begin(), x.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
            for (float& v : x) {
                v *= 0.5f / peak; // below the soft clipper's knee
            }
            const Stereo out = render(*p, x, 177);
            for (std::size_t i = 0; i < x.size(); ++i) {
                const float expected = i < static_cast<std::size_t>(latency)
                                           ? 0.0f
                                           : x[i - static_cast<std::size_t>(latency)];
                ASSERT_NEAR(out.left[i], expected, 1e-6f) << rate << " frame " << i;
            }
            p->reset();
        }
    }
}

TEST(Alignment, RaisingMixFromZeroPlaysThePresentVoiceNotAStoredOne) {
    // A voice at Mix 100 %, more of it at Mix 0, silence longer than the whole wet path, then
    // Mix 100 % again: the fixed mode's shifter sat frozen since Mix fell and replays the
    // voice of that moment; the aligned one has gone on and plays the silence.
    const int rate = 44100;
    const std::vector<float> voice = voiceLike(180.0, rate / 2, 0.0, rate, 2);
    const std::vector<float> silence(static_cast<std::size_t>(rate / 2), 0.0f);
    float peak[3] = {};
    for (int run = 0; run < 3; ++run) {
        const Alignment alignment = run == 0 ? Alignment::Fixed : Alignment::Aligned;
        auto p = make(alignment, rate, run == 2 ? Mode::Precise : Mode::Classic);
        neutral(*p, 1.0f);
        render(*p, voice);
        p->setParameter(kMix, 0.0f);
        render(*p, voice);
        render(*p, silence);
        p->setParameter(kMix, 1.0f);
        const Stereo out = render(*p, silence);
        float& high = peak[run];
        for (float v : out.left) {
            high = std::max(high, std::fabs(v));
        }
    }
    EXPECT_GT(peak[0], 0.05f); // the stored voice
    EXPECT_LT(peak[1], 1e-6f);
    EXPECT_LT(peak[2], 1e-6f);
}

// Pitch 0 and Formant 0: the wet path's lag measured on the waveform against the grain's
// lengths and the reported figure, and the dry share at Mix 50 % against the wet one.
TEST(Alignment, AtMixHalfTheDryShareComesOutWithTheVoice) {
    struct Signal {
        const char* name;
        double hz;
        bool sung; // a held tone with vibrato; otherwise syllables of speech
    };
    const Signal signals[] = {{"speech", 110.0, false},
                              {"speech", 160.0, false},
                              {"speech", 220.0, false},
                              {"sung", 160.0, true},
                              {"sung", 330.0, true}};
    for (int rate : kRates) {
        for (const Signal& s : signals) {
            for (Mode mode : {Mode::Classic}) {
                const int frames = rate;
                const std::vector<float> x = s.sung ? voiceLike(s.hz, frames, 30.0, rate, 4)
                                                    : speechLike(s.hz, frames, rate, 4);
                auto wetRun = make(Alignment::Aligned, rate, mode);
                auto halfRun = make(Alignment::Aligned, rate, mode);
                const int reported = wetRun->latency();
                neutral(*wetRun, 1.0f);
                neutral(*halfRun, 0.5f);
                const std::vector<float> wet = render(*wetRun, x).left;
                const std::vector<float> dry = dryShare(render(*halfRun, x).left, wet);

                // Speech moves within 0.8 to 1.25 of its note, a sung tone by its vibrato.
                const double longest = rate / (s.hz * (s.sung ? 0.98 : 0.8));
                const double shortest = rate / (s.hz * (s.sung ? 1.02 : 1.25));
                // Classic: a grain of 1.5 periods is played 0 to 1 period after it is complete; the
                // search reaches a little beyond, and the best lag lies inside. Precise: its delay,
                // within 2 ms either way.
                const bool classic = mode == Mode::Classic;
                const int from =
                    classic ? MoVoiceChanger::kShifterDelay + static_cast<int>(1.5 * shortest) - 4
                            : reported - rate / 500;
                const int to =
                    classic ? MoVoiceChanger::kShifterDelay + static_cast<int>(2.5 * longest) + 4
                            : reported + rate / 500;
                const auto begin = static_cast<std::size_t>(rate * 2 / 5);
                const auto end = static_cast<std::size_t>(frames - to);
                const Match w = bestLag(x, wet, from, to, begin, end);
                const Match d = bestLag(x, dry, from, to, begin, end);
                std::printf("%-7s %-6s %3.0f Hz %6d Hz: wet %4d (%.2f), dry %4d (%.2f), reported "
                            "%4d (%+.1f ms)\n",
                            classic ? "Classic" : "Precise", s.name, s.hz, rate, w.lag,
                            w.correlation, d.lag, d.correlation, reported,
                            1000.0 * (w.lag - reported) / rate);
                if (!classic) {
                    EXPECT_LE(std::abs(w.lag - reported), rate / 1000) << s.name << " " << rate;
                }
                EXPECT_GT(w.lag, from + 2) << s.name << " " << s.hz << " " << rate;
                EXPECT_LT(w.lag, to - 2) << s.name << " " << s.hz << " " << rate;
                EXPECT_LE(std::abs(d.lag - w.lag), rate / 1000)
                    << s.name << " " << s.hz << " " << rate;
                // One voice: the dry share is the wet one's copy, frame for frame.
                const double together = bestLag(dry, wet, 0, 0, begin, end).correlation;
                EXPECT_GT(together, 0.8) << s.name << " " << s.hz << " " << rate;
            }
        }
    }
}

// The named programs move the voice by an octave: their wet and dry shares are compared by
// their envelopes.
TEST(Alignment, NamedProgramsKeepTheirDryShareWithTheVoiceEnvelope) {
    std::printf("%-13s %6s %9s %9s\n", "program", "rate", "measured", "reported");
    for (int rate : kRates) {
        const int hop = rate / 4000;
        for (int program = 0; program < Processor::namedFactoryProgramCount(); ++program) {
            // A voice of the kind the program is made for.
            const double hz = program == 1 ? 220.0 : 120.0;
            const std::vector<float> x = speechLike(hz, rate * 2, rate, 6);
            auto wetRun = make(Alignment::Aligned, rate);
            auto halfRun = make(Alignment::Aligned, rate);
            wetRun->setProgram(program);
            halfRun->setProgram(program);
            wetRun->setParameter(kVol, kUnityVolume);
            halfRun->setParameter(kVol, kUnityVolume);
            halfRun->setParameter(kMix, 0.5f);
            const std::vector<float> wet = render(*wetRun, x).left;
            const std::vector<float> dry = dryShare(render(*halfRun, x).left, wet);
            const std::vector<float> ex = envelope(x, rate, hop);
            const int from = MoVoiceChanger::kShifterDelay / hop;
            const int to = from + 2 * rate / 50 / hop; // 40 ms of grain lag
            const std::size_t end = ex.size() - static_cast<std::size_t>(to);
            const Match w = bestLag(ex, envelope(wet, rate, hop), from, to, 0, end);
            const Match d = bestLag(ex, envelope(dry, rate, hop), from, to, 0, end);
            std::printf("%-13s %6d %9d %9d  dry %d\n", wetRun->programName(program), rate,
                        w.lag * hop, wetRun->latency(), d.lag * hop);
            EXPECT_LE(std::abs(d.lag - w.lag) * hop, rate / 200)
                << wetRun->programName(program) << " " << rate;
        }
    }
}

TEST(Alignment, OutputFallsSilentWithinTheTail) {
    struct Case {
        int rate;
        double hz;
        float pitch, formant;
    };
    // The slowest cases: a low voice an octave down with the grains at half speed.
    const Case cases[] = {
        {44100, 160.0, 0.5f, 0.5f}, {96000, 80.0, 0.0f, 0.0f}, {48000, 100.0, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        auto p = make(Alignment::Aligned, c.rate);
        neutral(*p, 0.5f);
        p->setParameter(kPitch, c.pitch);
        p->setParameter(kFormant, c.formant);
        const int tail = p->tailFrames();
        std::vector<float> x = voiceLike(c.hz, c.rate, 0.0, c.rate, 8);
        x.resize(x.size() + static_cast<std::size_t>(tail) * 2, 0.0f);
        const Stereo out = render(*p, x);
        float late = 0.0f;
        for (std::size_t i = static_cast<std::size_t>(c.rate + tail); i < x.size(); ++i) {
            late = std::max(late, std::fabs(out.left[i]));
        }
        EXPECT_LT(late, 1e-6f) << c.rate << " " << c.hz;
    }
}

} // namespace
