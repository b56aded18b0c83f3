// The processor's own interface: the Mode record of the state, the texts a user reads, the
// controller map reaching a listener, and the refusals.
#include "core/Processor.h"
#include "core/ProcessorImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

using namespace halvo;

namespace {

std::vector<unsigned char> stateOf(Processor& p, bool preset, bool withMode) {
    const unsigned char* data = nullptr;
    const std::int32_t size = p.getState(&data, preset, withMode);
    return {data, data + size};
}

TEST(Processor, StartsOnTheFactoryProgramsAndKeepsModeOutOfTheVst2Chunk) {
    Processor p;
    EXPECT_STREQ(p.programName(0), "MaleToFemale");
    EXPECT_STREQ(p.programName(4), "Robotic");
    EXPECT_EQ(Processor::namedFactoryProgramCount(), 5);
    EXPECT_EQ(p.getParameter(kPitch), 1.0f);
    EXPECT_EQ(p.sampleRate(), 44100);
    const auto plain = stateOf(p, false, false);
    const std::string text(plain.begin(), plain.end());
    EXPECT_EQ(text.find("Mode="), std::string::npos);
}

TEST(Processor, ModeTravelsInTheStateAndAStateWithoutItRestoresClassic) {
    for (bool preset : {true, false}) {
        Processor a;
        a.setMode(Mode::Precise);
        const auto withMode = stateOf(a, preset, true);
        Processor b;
        ASSERT_TRUE(
            b.setState(withMode.data(), static_cast<std::int32_t>(withMode.size()), preset, true));
        EXPECT_EQ(b.mode(), Mode::Precise);
        EXPECT_EQ(stateOf(b, preset, true), withMode);
        // A program change keeps the instance's Mode.
        b.setProgram(3);
        EXPECT_EQ(b.mode(), Mode::Precise);
        // Every chunk the VST 2.4 plug-in writes has no Mode record.
        const auto vst2 = stateOf(a, preset, false);
        ASSERT_TRUE(b.setState(vst2.data(), static_cast<std::int32_t>(vst2.size()), preset, true));
        EXPECT_EQ(b.mode(), Mode::Classic);
        // A reader that does not know the record skips it and keeps its Mode.
        Processor c;
        c.setMode(Mode::Precise);
        ASSERT_TRUE(
            c.setState(withMode.data(), static_cast<std::int32_t>(withMode.size()), preset, false));
        EXPECT_EQ(c.mode(), Mode::Precise);
        EXPECT_EQ(stateOf(c, preset, false), vst2);
    }
}

TEST(Processor, TextsReadAsTheEditorShowsThemAndParseBack) {
    Processor p;
    struct Case {
        std::int32_t index;
        float value;
        const char* text;
        const char* unit;
    };
    const Case cases[] = {
        {kMix, 1.0f, "100", "%"},    {kMix, 0.5f, "50", "%"},     {kPitch, 1.0f, "12", "st"},
        {kPitch, 0.0f, "-12", "st"}, {kPitch, 0.5f, "0", "st"},   {kFormant, 0.35f, "-30", ""},
        {kRobot, 1.0f, "on", ""},    {kRobot, 0.0f, "off", ""},   {kVol, 0.4f, "0.0", "dB"},
        {kVol, 0.0f, "-inf", "dB"},  {kBndRng, 1.0f, "12", "st"},
    };
    for (const Case& c : cases) {
        char text[64];
        p.parameterText(c.index, c.value, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.index;
        EXPECT_STREQ(p.parameterUnit(c.index), c.unit) << c.index;
        float back = -1.0f;
        ASSERT_TRUE(p.parseParameterText(c.index, c.text, back)) << c.text;
        EXPECT_NEAR(back, c.value, 1e-3) << c.text;
    }
    float v = 0.0f;
    EXPECT_FALSE(p.parseParameterText(kMix, "loud", v));
    EXPECT_FALSE(p.parseParameterText(8, "1", v));
    EXPECT_EQ(p.parameterSteps(kPitch), 25);
    EXPECT_EQ(p.parameterSteps(kRobot), 2);
    EXPECT_EQ(p.parameterSteps(kMix), 0);
    // Defaults are what a new instance holds: factory program 0.
    EXPECT_EQ(p.parameterDefault(kPitch), 1.0f);
    EXPECT_EQ(p.parameterDefault(kMod), 0.0f);
}

// Records a state of two programs whose values are partly ones setParameter refuses.
std::vector<unsigned char> mixedBank() {
    std::vector<unsigned char> bank(4);
    std::memcpy(bank.data(), &kUniqueId, 4);
    for (const char* record : {"00Mix=3f000000", "00Vol=7fc00000", "00Pitch=40000000",
                               "00Formant=bf000000", "01Mix=3e800000", "01Robot=7f800000"}) {
        bank.insert(bank.end(), record, record + std::strlen(record) + 1);
    }
    bank.push_back(0);
    return bank;
}

TEST(Processor, AStateNeverStoresAValueTheLiveParametersRefuse) {
    Processor a, b;
    b.setParameter(kVol, 0.1f);
    b.setParameter(kPitch, 0.25f);
    b.setProgram(1);
    b.setParameter(kRobot, 1.0f);
    b.setProgram(0);
    const float before[2][3] = {
        {a.getParameter(kVol), a.getParameter(kPitch), a.getParameter(kFormant)},
        {b.getParameter(kVol), b.getParameter(kPitch), b.getParameter(kFormant)}};
    const auto bank = mixedBank();
    Processor* both[] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        Processor& p = *both[k];
        ASSERT_TRUE(p.setState(bank.data(), static_cast<std::int32_t>(bank.size()), false));
        EXPECT_EQ(p.getParameter(kMix), 0.5f);             // set validly: equal in both
        EXPECT_EQ(p.getParameter(kVol), before[k][0]);     // NaN skipped
        EXPECT_EQ(p.getParameter(kPitch), before[k][1]);   // 2.0 skipped
        EXPECT_EQ(p.getParameter(kFormant), before[k][2]); // -0.5 skipped
        // The stored current program is exactly the live parameters, all within 0 to 1.
        const auto preset = stateOf(p, true, false);
        for (std::int32_t i = 0; i < kHostParamCount; ++i) {
            const float stored = read(&p.impl().programs[0].values[static_cast<size_t>(i)]);
            EXPECT_EQ(stored, p.getParameter(i)) << i;
        }
        for (const auto& program : p.impl().programs) {
            for (std::int32_t i = 0; i < kHostParamCount; ++i) {
                const float v = read(&program.values[static_cast<size_t>(i)]);
                EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << i;
            }
        }
        p.setProgram(1);
        EXPECT_EQ(p.getParameter(kMix), 0.25f);
    }
    EXPECT_EQ(read(&a.impl().programs[1].values[kRobot]), 0.0f); // +inf skipped
    EXPECT_EQ(read(&b.impl().programs[1].values[kRobot]), 1.0f);
}

struct Heard : ProcessorListener {
    std::vector<std::pair<std::int32_t, float>> automated;
    int slices = 0;
    void parameterAutomated(std::int32_t index, float value) override {
        automated.emplace_back(index, value);
    }
    void sliceStarting() override { ++slices; }
};

TEST(Processor, ControllersAutomateThroughTheListenerAndBadInputIsRefused) {
    Heard heard;
    ProcessorSetup setup;
    setup.listener = &heard;
    Processor p(setup);
    std::vector<float> in(512, 0.0f), out0(512), out1(512);
    const float* inputs[] = {in.data(), in.data()};
    float* outputs[] = {out0.data(), out1.data()};
    MidiEvent cc;
    cc.frame = 10;
    cc.bytes[0] = 0xB0;
    cc.bytes[1] = 19; // Mix by default
    cc.bytes[2] = 127;
    p.setParameter(kMix, 0.25f);
    p.process(inputs, outputs, 512, &cc, 1);
    ASSERT_EQ(heard.automated.size(), 1u);
    EXPECT_EQ(heard.automated[0].first, kMix);
    EXPECT_EQ(p.getParameter(kMix), 1.0f);
    EXPECT_EQ(heard.slices, 6); // 512 frames at 44.1 kHz in slices of 88
    // Refusals: no index, no value, no rate, no state.
    EXPECT_FALSE(p.setParameter(8, 0.5f));
    EXPECT_FALSE(p.setParameter(kMix, std::nanf("")));
    EXPECT_FALSE(p.setParameter(kMix, 1.5f));
    EXPECT_EQ(p.setSampleRate(std::nan("")), 44100);
    EXPECT_EQ(p.setSampleRate(1.0), Processor::kMinSampleRate);
    EXPECT_FALSE(p.setState(nullptr, 100, false));
    // A state cut short is refused whole by the front ends' reading, read in part by VST 2.4's.
    {
        Processor other;
        other.setParameter(kMix, 0.5f);
        const auto whole = stateOf(other, false, true);
        const float mix = p.getParameter(kMix);
        EXPECT_FALSE(p.setState(whole.data(), 600, false, true));
        EXPECT_EQ(p.getParameter(kMix), mix);
        EXPECT_TRUE(p.setState(whole.data(), 600, false, false));
        EXPECT_TRUE(p.setState(whole.data(), static_cast<std::int32_t>(whole.size()), false, true));
        EXPECT_EQ(p.getParameter(kMix), 0.5f);
    }
    const unsigned char junk[] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(p.setState(junk, sizeof junk, false));
    p.process(inputs, outputs, 0, nullptr, 0);
    p.process(nullptr, outputs, 16);
}

} // namespace

namespace {

// The largest step between neighbouring samples, and the quietest 10 ms window, of out from
// first on.
std::pair<float, double> stepAndQuietest(const std::vector<float>& out, std::size_t first) {
    float step = 0.0f;
    for (std::size_t i = first + 1; i < out.size(); ++i) {
        step = std::max(step, std::fabs(out[i] - out[i - 1]));
    }
    double quietest = 1e9;
    for (std::size_t at = first; at + 441 <= out.size(); at += 441) {
        double energy = 0.0;
        for (std::size_t i = at; i < at + 441; ++i) {
            energy += static_cast<double>(out[i]) * out[i];
        }
        quietest = std::min(quietest, std::sqrt(energy / 441.0));
    }
    return {step, quietest};
}

TEST(Processor, AChangeOfModeWhilePlayingNeitherFallsSilentNorClicks) {
    // A steady voice: its loudness and its largest step in steady play are the yardstick.
    std::vector<float> voice(44100 * 3);
    for (std::size_t i = 0; i < voice.size(); ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        voice[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 140.0 * t) +
                                      0.1 * std::sin(2.0 * std::numbers::pi * 280.0 * t));
    }
    struct Case {
        std::vector<int> switchBlocks; // blocks of 512 before which Mode flips
    };
    const Case cases[] = {{{100}}, {{100, 101}}, {{100, 104, 108, 112}}};
    for (const Case& c : cases) {
        Processor p;
        p.setProgram(5); // "None": Pitch 0, Formant 0
        p.setMode(Mode::Classic);
        std::vector<float> out0(voice.size()), out1(voice.size());
        std::size_t flip = 0;
        for (std::size_t at = 0, block = 0; at + 512 <= voice.size(); at += 512, ++block) {
            if (flip < c.switchBlocks.size() &&
                block == static_cast<std::size_t>(c.switchBlocks[flip])) {
                p.setMode(p.mode() == Mode::Classic ? Mode::Precise : Mode::Classic);
                ++flip;
            }
            const float* in[] = {voice.data() + at, voice.data() + at};
            float* out[] = {out0.data() + at, out1.data() + at};
            p.process(in, out, 512);
        }
        const auto steady = stepAndQuietest(
            std::vector<float>(out0.begin() + 44100 / 2, out0.begin() + 100 * 512), 0);
        const auto after = stepAndQuietest(
            std::vector<float>(out0.begin() + 100 * 512, out0.begin() + 130 * 512), 0);
        EXPECT_LT(after.first, steady.first * 1.5f) << c.switchBlocks.size() << " flips";
        EXPECT_GT(after.second, steady.second * 0.3) << c.switchBlocks.size() << " flips";
    }
}

} // namespace
