// What a user reads of a parameter: its unit and its value as text, and typed text back to a
// value. Mix, Pitch and Formant read as the editor's displays show them.
#include "DisplayConverters.h"
#include "ParamSpec.h"
#include "Processor.h"
#include "frame/Capacities.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halvo {

namespace {

bool hostIndex(std::int32_t index) {
    return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(kHostParamCount);
}

// The converter of the value display that shows a parameter, if one does.
DisplayConverter converterOf(std::int32_t index) {
    switch (index) {
    case kMix:
        return mixConverter;
    case kPitch:
        return pitchConverter;
    case kFormant:
        return formantConverter;
    default:
        return nullptr;
    }
}

bool parseNumber(const char* text, double& number) {
    char* end = nullptr;
    number = std::strtod(text, &end);
    return end != text && std::isfinite(number);
}

float clampUnit(double v) {
    return static_cast<float>(v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v));
}

} // namespace

const char* Processor::parameterUnit(std::int32_t index) const {
    switch (index) {
    case kVol:
        return "dB";
    case kMix:
        return "%";
    case kPitch:
    case kBndRng:
        return "st";
    default:
        return "";
    }
}

void Processor::parameterText(std::int32_t index, float value, char* text, std::size_t size) const {
    if (text == nullptr || size == 0) {
        return;
    }
    text[0] = 0;
    if (!hostIndex(index)) {
        return;
    }
    if (DisplayConverter converter = converterOf(index)) {
        char shown[256];
        converter(value, shown);
        std::snprintf(text, size, "%s", shown);
        return;
    }
    const std::int32_t steps = kParamSpecs[static_cast<std::size_t>(index)].steps;
    switch (index) {
    case kVol: {
        const double gain = static_cast<double>(value) * kVolumeScale;
        if (gain <= 0.0) {
            std::snprintf(text, size, "-inf");
        } else {
            std::snprintf(text, size, "%.1f", 20.0 * std::log10(gain));
        }
        return;
    }
    case kRobot:
        std::snprintf(text, size, "%s", value >= 0.5f ? "on" : "off");
        return;
    default:
        if (steps >= 2) {
            std::snprintf(text, size, "%.0f",
                          std::trunc(value * static_cast<float>(steps - 1) + 0.5f));
        } else {
            std::snprintf(text, size, "%.3f", static_cast<double>(value));
        }
        return;
    }
}

bool Processor::parseParameterText(std::int32_t index, const char* text, float& value) const {
    if (!hostIndex(index) || text == nullptr) {
        return false;
    }
    double number = 0.0;
    if (DisplayConverter converter = converterOf(index)) {
        if (!parseNumber(text, number)) {
            return false;
        }
        char typed[256];
        std::snprintf(typed, sizeof typed, "%s", text);
        value = converter(kParseRequest, typed);
        return true;
    }
    switch (index) {
    case kVol:
        if (std::strncmp(text, "-inf", 4) == 0) {
            value = 0.0f;
            return true;
        }
        if (!parseNumber(text, number)) {
            return false;
        }
        value = clampUnit(std::pow(10.0, number / 20.0) / kVolumeScale);
        return true;
    case kRobot:
        if (std::strcmp(text, "on") == 0) {
            value = 1.0f;
            return true;
        }
        if (std::strcmp(text, "off") == 0) {
            value = 0.0f;
            return true;
        }
        if (!parseNumber(text, number)) {
            return false;
        }
        value = number >= 0.5 ? 1.0f : 0.0f;
        return true;
    default: {
        if (!parseNumber(text, number)) {
            return false;
        }
        const std::int32_t steps = kParamSpecs[static_cast<std::size_t>(index)].steps;
        value = steps >= 2 ? clampUnit(number / (steps - 1)) : clampUnit(number);
        return true;
    }
    }
}

void Processor::parameterDisplay(std::int32_t index, char* text, std::size_t size) {
    parameterText(index, getParameter(index), text, size);
}

} // namespace halvo
