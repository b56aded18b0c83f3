// The value displays' converters: the text of a value, and the value of typed text.
#include "core/DisplayConverters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace halvo;

struct ShowCase {
    DisplayConverter convert;
    float value;
    const char* text;
};

TEST(DisplayConverters, ValuesPrintAsWholeNumbersRoundedToNearest) {
    const ShowCase cases[] = {
        {mixConverter, 0.0f, "0"},        {mixConverter, 1.0f, "100"},
        {mixConverter, 0.504f, "50"},     {mixConverter, 0.506f, "51"},
        {pitchConverter, 0.5f, "0"},      {pitchConverter, 0.0f, "-12"},
        {pitchConverter, 1.0f, "12"},     {pitchConverter, 19.0f / 24.0f, "7"},
        {formantConverter, 0.5f, "0"},    {formantConverter, 0.499f, "-0"},
        {formantConverter, 0.0f, "-100"}, {formantConverter, 1.0f, "100"},
        {formantConverter, 0.75f, "50"},
    };
    for (const ShowCase& c : cases) {
        char text[256] = "unchanged";
        EXPECT_EQ(c.convert(c.value, text), c.value);
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

struct ParseCase {
    DisplayConverter convert;
    const char* text;
    float value;
};

TEST(DisplayConverters, TypedTextParsesInSinglePrecisionAndClampsToTheRange) {
    const ParseCase cases[] = {
        {mixConverter, "50", 0.5f},
        {mixConverter, "250", 1.0f},
        {mixConverter, "  25 percent", 0.25f},
        {mixConverter, "-3", 0.0f},
        {pitchConverter, "7", 7.0f * 0.0416666679f + 0.5f},
        {pitchConverter, "-12", 0.0f},
        {pitchConverter, "3.4", 3.4f * 0.0416666679f + 0.5f},
        {pitchConverter, "x", 0.0f}, // nothing read: -999, clamped to 0
        {pitchConverter, "", 0.0f},
        {formantConverter, "-150", 0.0f},
        {formantConverter, "50", 0.75f},
        {formantConverter, "1e9", 1.0f},
        {formantConverter, "nan", 0.0f}, // a number that is none sets the minimum too
        {formantConverter, "inf", 1.0f},
    };
    for (const ParseCase& c : cases) {
        char text[256];
        std::snprintf(text, sizeof text, "%s", c.text);
        const float v = c.convert(kParseRequest, text);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_STREQ(text, c.text); // parsing leaves the text alone
    }
}

} // namespace
