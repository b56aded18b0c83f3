// The key allocator's stack, gate, sustain and bend, and the math tables it reads.
#include "frame/KeyAllocator.h"
#include "engine/MathTables.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace halvo;

namespace {

struct KeyTest : ::testing::Test {
    void SetUp() override { buildMathTables(); }
    KeyAllocator keys;
    float gate() { return read(&keys.gate[0]); }
    float pitch() { return read(&keys.outPitch[0]); }
};

TEST_F(KeyTest, LastNotePriorityReturnsToTheKeyBelow) {
    keys.noteOn(60, 100);
    keys.noteOn(64, 50);
    keys.controlTick();
    EXPECT_FLOAT_EQ(pitch(), KeyAllocator::pitchOfKey(64));
    keys.noteOff(64);
    EXPECT_FLOAT_EQ(pitch(), KeyAllocator::pitchOfKey(64)); // until the next tick
    keys.controlTick();
    EXPECT_FLOAT_EQ(pitch(), KeyAllocator::pitchOfKey(60));
    EXPECT_FLOAT_EQ(gate(), 50 * kPerVelocity); // the gate keeps key 64's velocity
    keys.noteOff(60);
    EXPECT_EQ(gate(), 0.0f);
}

TEST_F(KeyTest, PitchValuesAndTheirLimit) {
    EXPECT_EQ(KeyAllocator::pitchOfKey(127), 1.0f);
    EXPECT_EQ(KeyAllocator::pitchOfKey(120), 1.0f);
    EXPECT_EQ(KeyAllocator::pitchOfKey(60), 60 * 0.008333334f + 0.003135971f);
    // Glide 0: the smoothing factor is exactly 1.
    EXPECT_EQ(pow10Interpolated(0.0f), 1.0f);
}

TEST_F(KeyTest, SustainHoldsTheGateUntilThePedalRises) {
    keys.noteOn(60, 127);
    keys.setSustain(64);
    keys.noteOff(60);
    EXPECT_EQ(gate(), 1.0f);
    EXPECT_EQ(keys.keys[0], 0);
    keys.setSustain(0);
    EXPECT_EQ(gate(), 0.0f);
}

TEST_F(KeyTest, ClearClosesAtOnceButKeepsThePedal) {
    keys.setSustain(64);
    keys.noteOn(60, 127);
    keys.clear();
    EXPECT_EQ(gate(), 0.0f);
    EXPECT_EQ(keys.sustain, 64);
    keys.noteOn(61, 127);
    keys.noteOff(61);
    EXPECT_EQ(gate(), 1.0f); // held over again
}

TEST_F(KeyTest, StackDepthIsEightAndKeyZeroCountsAsEmpty) {
    for (int k = 1; k <= 9; ++k) {
        keys.noteOn(k, 100);
    }
    for (int k = 2; k <= 9; ++k) {
        keys.noteOff(k);
    }
    EXPECT_EQ(gate(), 0.0f); // key 1 fell off the stack
    keys.noteOn(0, 100);
    EXPECT_GT(gate(), 0.0f);
    keys.noteOff(5); // not on the stack; key 0 looks like an empty entry
    EXPECT_EQ(gate(), 0.0f);
}

TEST_F(KeyTest, PitchBendSpansTwelveSemitones) {
    struct Case {
        int lsb, msb;
        float bend;
    };
    const Case cases[] = {{0, 64, 0.0f}, {0, 0, -0.1f}, {127, 127, 0.0999878f}};
    for (const Case& c : cases) {
        keys.pitchBend(c.lsb, c.msb);
        EXPECT_NEAR(keys.bend, c.bend, 1e-6f);
    }
    keys.noteOn(60, 100);
    keys.pitchBend(0, 0);
    keys.controlTick();
    EXPECT_NEAR((pitch() - kPitchOffset) * 120.0f, 48.0f, 1e-3f);
}

TEST(MathTablesTest, EntriesAndInterpolationStayInsideTheTables) {
    buildMathTables();
    EXPECT_EQ(pow10Table[0], 1.0f);
    EXPECT_EQ(pow10Table[1], 10.0f);
    EXPECT_EQ(pow10Table[3], 1000.0f);
    EXPECT_TRUE(std::isinf(pow10Table[39]));
    EXPECT_EQ(pow10FracTable[0], 1.0f);
    EXPECT_EQ(pow10FracTable[1024], 10.0f);
    EXPECT_NEAR(pow10Interpolated(3.0f), 1000.0f, 1e-3f);
    EXPECT_NEAR(pow10Interpolated(0.99995f), 9.9988f, 1e-2f);
    EXPECT_NEAR(pow10Interpolated(1.5f), 31.6228f, 1e-3f);
}

} // namespace
