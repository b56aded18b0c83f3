// The three display converters. Printing multiplies in double; parsing is single precision.
#include "DisplayConverters.h"

#include "ParamUnits.h"

#include <cmath>
#include <cstdio>

namespace halvo {

namespace {

float parse(const char* text) {
    float t = kParseRequest;
    if (std::sscanf(text, "%f", &t) != 1) {
        t = kParseRequest;
    }
    return t;
}

// NaN (typed "nan") counts as nothing read: the minimum, like any text without a number.
float clampUnit(float v) {
    if (std::isnan(v)) {
        return 0.0f;
    }
    if (v >= 1.0f) {
        return 1.0f;
    }
    if (v <= 0.0f) {
        return 0.0f;
    }
    return v;
}

} // namespace

float mixConverter(float value, char* text) {
    if (value == kParseRequest) {
        return clampUnit(parse(text) * kMixValuePerPercent);
    }
    std::snprintf(text, 256, "%.0f", static_cast<double>(value) * kMixPercentScale);
    return value;
}

float pitchConverter(float value, char* text) {
    if (value == kParseRequest) {
        return clampUnit(parse(text) * kPitchValuePerSemitone + kValueCentre);
    }
    std::snprintf(text, 256, "%.0f",
                  (static_cast<double>(value) - kValueCentre) * kPitchSpanSemitones);
    return value;
}

float formantConverter(float value, char* text) {
    if (value == kParseRequest) {
        return clampUnit(parse(text) * kFormantValuePerShown + kValueCentre);
    }
    std::snprintf(text, 256, "%.0f",
                  (static_cast<double>(value) - kValueCentre) * kFormantSpanShown);
    return value;
}

} // namespace halvo
