// The parameter table, setParameter's checks and quantisation, and the record look-ups.
#include "core/ProcessorImpl.h"
#include "formats/vst2/Halvo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

VstIntPtr VSTCALLBACK quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

struct ParamTest : ::testing::Test {
    std::unique_ptr<Halvo> plugin = std::make_unique<Halvo>(quietHost);
};

struct QuantCase {
    VstInt32 index;
    float in;
    float stored;
};

TEST_F(ParamTest, SteppedParametersQuantiseInSinglePrecision) {
    const QuantCase cases[] = {
        {5, 0.52f, 0.5f}, // 24 x 0.52 + 0.5 = 12.98, cut to 12
        {5, 1.0f / 48.0f, 1.0f / 24.0f},
        {2, 0.3f, 0.25f}, // Mod has 5 steps
        {3, 1.0f, 1.0f},  // BndRng has 13
        {3, 0.5f, 0.5f},
        {7, 0.5f, 0.5f}, // Robot is continuous
        {4, 0.123f, 0.123f},
    };
    for (const QuantCase& c : cases) {
        plugin->setParameter(c.index, c.in);
        EXPECT_EQ(plugin->getParameter(c.index), c.stored) << "index " << c.index;
        EXPECT_EQ(plugin->core().impl().programs[0].values[static_cast<size_t>(c.index)].load(),
                  c.stored);
    }
}

TEST_F(ParamTest, OutOfRangeIndexOrValueIsRefusedWithoutEffect) {
    plugin->setParameter(0, 0.25f);
    const float refused[] = {1.5f, -0.1f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()};
    for (float v : refused) {
        plugin->setParameter(0, v);
        EXPECT_EQ(plugin->getParameter(0), 0.25f);
        EXPECT_EQ(plugin->core().impl().programs[0].values[0].load(), 0.25f);
    }
    for (VstInt32 index : {8, 11, -1, std::numeric_limits<VstInt32>::min()}) {
        plugin->setParameter(index, 0.5f);
    }
    EXPECT_EQ(plugin->getParameter(8), 0.0f);
    EXPECT_EQ(plugin->getParameter(11), 0.0f);
    EXPECT_EQ(plugin->getParameter(-1), 0.0f);
}

TEST_F(ParamTest, NamesLabelsAndDisplays) {
    char text[64];
    std::memset(text, 'x', sizeof text);
    plugin->getParameterName(3, text);
    EXPECT_STREQ(text, "BndRng");
    plugin->getParameterName(8, text);
    EXPECT_STREQ(text, "");
    for (VstInt32 i = -1; i < 12; ++i) {
        std::memset(text, 'x', sizeof text);
        plugin->getParameterLabel(i, text);
        EXPECT_STREQ(text, "");
    }
    plugin->setParameter(4, 1.0f);
    plugin->getParameterDisplay(4, text);
    EXPECT_STREQ(text, "1.000000");
    plugin->setParameter(4, 0.5f);
    plugin->getParameterDisplay(4, text);
    EXPECT_STREQ(text, "0.500000");
    plugin->setParameter(4, 0.99999994f); // cut, not rounded
    plugin->getParameterDisplay(4, text);
    EXPECT_STREQ(text, "0.999999");
    plugin->getParameterDisplay(9, text);
    EXPECT_STREQ(text, "");
}

TEST(ParamSpecTable, EveryDisplayRowCarriesAConverter) {
    for (size_t i = halvo::kHostParamCount; i < halvo::kParamSpecs.size(); ++i) {
        EXPECT_NE(halvo::kParamSpecs[i].converter, nullptr) << halvo::kParamSpecs[i].name;
    }
}

TEST_F(ParamTest, LookUpByNameIgnoresAsciiCase) {
    EXPECT_EQ(plugin->core().paramIndex("FORMANT"), 6);
    EXPECT_EQ(plugin->core().paramIndex("Volume"), -1);
    EXPECT_EQ(plugin->core().paramIndex("_mix"), 8);
    EXPECT_EQ(plugin->core().paramIndex(""), -1);
    EXPECT_EQ(plugin->core().paramIndex("robot"), 7);
    EXPECT_EQ(plugin->core().paramIndex("Vol "), -1);
}

TEST_F(ParamTest, ChangesGoToTheCurrentProgramOnly) {
    plugin->setProgram(3);
    plugin->setParameter(1, 0.75f);
    EXPECT_EQ(plugin->core().impl().programs[3].values[1].load(), 0.75f);
    EXPECT_NE(plugin->core().impl().programs[0].values[1].load(), 0.75f);
}

TEST_F(ParamTest, SampleRateRoundsToEvenAndIsBounded) {
    plugin->setSampleRate(44100.5f);
    EXPECT_EQ(plugin->core().sampleRate(), 44100);
    plugin->setSampleRate(96000.0f);
    EXPECT_EQ(plugin->core().sampleRate(), 96000);
    EXPECT_EQ(plugin->core().impl().tickPeriod, 49152);
    EXPECT_EQ(plugin->core().impl().maxSlice, 192);
    plugin->setSampleRate(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(plugin->core().sampleRate(), 96000);
    for (float low : {0.0f, 100.0f, 499.0f, -44100.0f}) {
        plugin->setSampleRate(low);
        EXPECT_EQ(plugin->core().sampleRate(), 500);
        EXPECT_GE(plugin->core().impl().maxSlice, 1);
    }
    plugin->setSampleRate(1e9f);
    EXPECT_EQ(plugin->core().sampleRate(), halvo::Processor::kMaxSampleRate);
    EXPECT_GT(plugin->core().impl().tickPeriod, 0);
    EXPECT_EQ(plugin->core().impl().maxSlice, 256);
}

} // namespace
