// The module chain: interleaving, the module fan-out, the output volume and the soft clipper.
#include "frame/ModuleChain.h"
#include "engine/SimdSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

using namespace halvo;

namespace {

// A module that copies the chain's input to its own output and records what it was told.
class EchoModule final : public Module {
public:
    explicit EchoModule(ModuleChain& chain) : Module(), chain(chain) { chain.addModule(this); }
    void setSampleRate(std::int32_t rate) override { rates.push_back(rate); }
    void paramChanged(std::int32_t index, float value) override {
        params.push_back({static_cast<float>(index), value});
    }
    void process(std::int32_t frames, std::int32_t tick) override {
        slices.push_back({frames, tick});
        for (int k = 0; k < 2 * frames; ++k) {
            output.data[k] = chain.inputBuffer.data[k];
        }
    }
    void clear() override { ++clears; }

    ModuleChain& chain;
    StereoBuffer output;
    std::vector<std::int32_t> rates;
    std::vector<std::pair<float, float>> params;
    std::vector<std::pair<std::int32_t, std::int32_t>> slices;
    int clears = 0;
};

struct ChainTest : ::testing::Test {
    Value volume{0.5f}; // the factory value: gain 1.25
    ModuleChain chain{&volume};

    std::vector<float> run(const std::vector<float>& left, const std::vector<float>& right,
                           std::vector<float>* rightOut = nullptr) {
        std::vector<float> outL(left.size(), 99.0f);
        std::vector<float> outR(left.size(), 99.0f);
        const float* in0 = left.data();
        const float* in1 = right.data();
        float* out0 = outL.data();
        float* out1 = outR.data();
        chain.processSlice(static_cast<std::int32_t>(left.size()), in0, in1, out0, out1, 0);
        EXPECT_EQ(in0, left.data() + left.size());
        EXPECT_EQ(out1, outR.data() + left.size());
        if (rightOut != nullptr) {
            *rightOut = outR;
        }
        return outL;
    }
};

TEST_F(ChainTest, WithoutModulesEverySliceIsExactSilence) {
    const std::vector<float> in(256, 0.7f);
    std::vector<float> right;
    for (float v : run(in, in, &right)) {
        EXPECT_EQ(v, 0.0f);
    }
    for (float v : right) {
        EXPECT_EQ(v, 0.0f);
    }
}

TEST_F(ChainTest, OutputStageScalesAndSoftClips) {
    EchoModule echo(chain);
    chain.outputSource = &echo.output;
    struct Case {
        float in;
        float out;
    };
    const Case cases[] = {
        {0.5f, 0.625f}, {0.8f, 1.0f - 0.01f * 2.5f}, // y = 1.0, in the knee
        {0.72f, 0.9f},                               // the knee itself is linear
        {0.88f, 1.0f},                               // y = 1.1: flat from here on
        {5.0f, 1.0f},   {-0.8f, -1.0f + 0.01f * 2.5f},
        {-5.0f, -1.0f}, {std::numeric_limits<float>::infinity(), 1.0f},
    };
    for (const Case& c : cases) {
        const float y = c.in * 1.25f;
        const float expected = ModuleChain::softClip(y);
        const std::vector<float> out = run({c.in}, {c.in});
        EXPECT_FLOAT_EQ(out[0], c.out) << "input " << c.in;
        EXPECT_EQ(out[0], expected);
    }
    // NaN fails every comparison and passes unchanged.
    EXPECT_TRUE(std::isnan(run({std::nanf("")}, {0.0f})[0]));
    // Vol 0 gives silence.
    volume = 0.0f;
    for (float v : run({0.3f, -0.9f}, {1.0f, 2.0f})) {
        EXPECT_EQ(v, 0.0f);
    }
}

TEST_F(ChainTest, SlicesOfAnyLengthGiveTheScalarStagesBits) {
    // Values on and around every edge of the clipper, infinities and NaNs of both signs, at
    // every place in slices of several lengths (the vector steps take four frames at a time).
    EchoModule echo(chain);
    chain.outputSource = &echo.output;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float edges[] = {0.72f,  0.72000004f, 0.88f,  0.8800001f, 0.5f, -0.72f, -0.72000004f,
                           -0.88f, -0.8800001f, 1e-40f, -0.0f,      inf,  -inf,   nan,
                           -nan,   3.0f,        -3.0f,  0.8f,       -0.8f};
    // At the lowest volume most four-frame steps lie inside the knees, which pass them whole.
    // Both encodings of the slice: SSE, and VEX where the processor has AVX.
    for (const bool vex : {false, true}) {
        if (vex && !halvo::avxKernelsUsable()) {
            continue;
        }
        chain.vex = vex;
        for (const float vol : {0.5f, 0.37f, 0.1f}) {
            volume = vol;
            const float gain = vol * kVolumeScale;
            for (const std::int32_t frames : {1, 3, 4, 7, 64, 255, 256}) {
                std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
                for (std::size_t i = 0; i < left.size(); ++i) {
                    // Between the edges, a sweep through both knees.
                    const float sweep = 0.7f + 0.2f * static_cast<float>(i) / 256.0f;
                    left[i] = i % 3 == 0 ? edges[i / 3 % std::size(edges)] : sweep;
                    right[i] = i % 3 == 1 ? edges[i / 3 % std::size(edges)] : -sweep;
                }
                std::vector<float> outR;
                const std::vector<float> outL = run(left, right, &outR);
                for (std::size_t i = 0; i < left.size(); ++i) {
                    const float l = ModuleChain::softClip(left[i] * gain);
                    const float r = ModuleChain::softClip(right[i] * gain);
                    EXPECT_EQ(std::memcmp(&outL[i], &l, sizeof l), 0)
                        << frames << " frames, " << i << ", VEX " << vex;
                    EXPECT_EQ(std::memcmp(&outR[i], &r, sizeof r), 0)
                        << frames << " frames, " << i << ", VEX " << vex;
                }
            }
        }
    }
}

TEST_F(ChainTest, InterleavesAndKeepsChannelsApart) {
    EchoModule echo(chain);
    chain.outputSource = &echo.output;
    volume = 0.4f; // gain 1.0
    std::vector<float> right;
    const std::vector<float> left = run({0.1f, 0.2f, 0.3f}, {-0.1f, -0.2f, -0.3f}, &right);
    EXPECT_EQ(left, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(right, (std::vector<float>{-0.1f, -0.2f, -0.3f}));
    EXPECT_EQ(echo.slices.back(), (std::pair<std::int32_t, std::int32_t>{3, 0}));
}

TEST_F(ChainTest, InPlaceEqualsSeparateBuffers) {
    EchoModule echo(chain);
    chain.outputSource = &echo.output;
    std::vector<float> a(200);
    std::vector<float> b(200);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = std::sin(0.05f * static_cast<float>(i));
        b[i] = 0.9f * std::cos(0.03f * static_cast<float>(i));
    }
    std::vector<float> separateR;
    const std::vector<float> separateL = run(a, b, &separateR);
    std::vector<float> l = a;
    std::vector<float> r = b;
    const float* in0 = l.data();
    const float* in1 = r.data();
    float* out0 = l.data();
    float* out1 = r.data();
    chain.processSlice(200, in0, in1, out0, out1, 0);
    EXPECT_EQ(l, separateL);
    EXPECT_EQ(r, separateR);
}

TEST_F(ChainTest, NotificationsReachEveryModuleInOrder) {
    EchoModule first(chain);
    EchoModule second(chain);
    EXPECT_EQ(chain.moduleCount, 2);
    chain.setSampleRate(96000);
    chain.setParameter(5, 0.25f);
    chain.inputBuffer.data[0] = 1.0f;
    chain.clear();
    for (EchoModule* m : {&first, &second}) {
        EXPECT_EQ(m->rates, std::vector<std::int32_t>{96000});
        ASSERT_EQ(m->params.size(), 1u);
        EXPECT_EQ(m->params[0].second, 0.25f);
        EXPECT_EQ(m->clears, 1);
    }
    EXPECT_EQ(chain.inputBuffer.data[0], 0.0f);
}

TEST_F(ChainTest, ZeroFramesAdvanceNothingAndTwentyModulesIsTheLimit) {
    const float* in0 = nullptr;
    const float* in1 = nullptr;
    float* out0 = nullptr;
    float* out1 = nullptr;
    chain.processSlice(0, in0, in1, out0, out1, 1);
    EXPECT_EQ(in0, nullptr);
    std::vector<std::unique_ptr<EchoModule>> modules;
    for (int i = 0; i < kModuleSlots + 3; ++i) {
        modules.push_back(std::make_unique<EchoModule>(chain));
    }
    EXPECT_EQ(chain.moduleCount, kModuleSlots);
}

TEST(StereoBufferTest, DataIsAlignedInsideItsOwnStorage) {
    StereoBuffer buffer;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data) % 16, 0u);
    const auto* self = reinterpret_cast<const unsigned char*>(&buffer);
    const auto* data = reinterpret_cast<const unsigned char*>(buffer.data);
    EXPECT_GE(data, self);
    EXPECT_LE(data + kMaxSliceFrames * 2 * sizeof(float), self + sizeof(StereoBuffer));
    for (int k = 0; k < kMaxSliceFrames * 2; ++k) {
        ASSERT_EQ(silentBuffer.data[k], 0.0f);
    }
}

} // namespace
