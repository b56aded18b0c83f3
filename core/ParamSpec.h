// The one table that defines the host parameters and the editor's controls. A control's tag
// is its row; a value display's row is named "_" followed by the name of its parameter.
#pragma once

#include "core/DisplayConverters.h"
#include "frame/Capacities.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace halvo {

enum ControlKind : std::int32_t {
    kOnOffButton = 1,
    kVerticalSlider = 2,
    kKnob = 6,
    kValueDisplay = 14,
};

constexpr std::int32_t kKnobStripId = 265;
constexpr std::int32_t kSwitchStripId = 257;
constexpr std::int32_t kBackgroundId = 227;
constexpr std::int32_t kFactoryBankId = 218; // the "FXB" resource holding the factory bank

// Host parameter names fit the 8-character parameter strings of the oldest hosts.
constexpr int kParamNameLimit = 8;

// The host parameters by position.
enum ParamIndex : std::int32_t {
    kVol = 0,
    kBal = 1,
    kMod = 2,
    kBndRng = 3,
    kMix = 4,
    kPitch = 5,
    kFormant = 6,
    kRobot = 7,
};

struct ParamSpec {
    std::int32_t index;
    std::int32_t controlKind;
    std::int32_t x, y, width, height;
    const char* name;
    std::int32_t startAngle, rangeAngle;
    float defaultValue;
    std::int32_t defaultCc;
    std::int32_t bitmapId;
    std::int32_t handleBitmapId;
    std::int32_t steps;
    std::int32_t frameHeight;
    std::int32_t backgroundOffsetX, backgroundOffsetY;
    DisplayConverter converter; // the value displays' converter
};

// clang-format off
inline constexpr std::array<ParamSpec, kParamRecordCount> kParamSpecs{{
    {0, kKnob,           0,  0,  0,  0, "Vol",     -135, -270, 0.5f, 7,  kKnobStripId,   0, 0,  60, 0, 0, nullptr},
    {1, kKnob,           0,  0,  0,  0, "Bal",     -135, -270, 0.5f, 10, kKnobStripId,   0, 0,  60, 0, 0, nullptr},
    {2, kVerticalSlider, 0,  0,  0,  0, "Mod",     -135, -270, 1.0f, 41, 0,              0, 5,  16, 0, 0, nullptr},
    {3, kKnob,           0,  0,  0,  0, "BndRng",  -135, -270, 1.0f, 14, 0,              0, 13, 60, 0, 0, nullptr},
    {4, kKnob,           198, 2, 60, 60, "Mix",     -135, -270, 1.0f, 19, kKnobStripId,   0, 0,  60, 0, 0, nullptr},
    {5, kKnob,           102, 2, 60, 60, "Pitch",   -135, -270, 0.5f, 26, kKnobStripId,   0, 25, 60, 0, 0, nullptr},
    {6, kKnob,           34,  2, 60, 60, "Formant", -135, -270, 0.5f, 29, kKnobStripId,   0, 0,  60, 0, 0, nullptr},
    {7, kOnOffButton,    160, 52, 16, 16, "Robot",  -135, -270, 0.0f, 23, kSwitchStripId, 0, 0,  16, 0, 0, nullptr},
    {0, kValueDisplay,   196, 48, 32, 14, "_Mix",     0, 0, 0.0f, 0, 0, 0, 0, 0, 0, 0, mixConverter},
    {0, kValueDisplay,   100, 48, 32, 14, "_Pitch",   0, 0, 0.0f, 0, 0, 0, 0, 0, 0, 0, pitchConverter},
    {0, kValueDisplay,   32,  48, 32, 14, "_Formant", 0, 0, 0.0f, 0, 0, 0, 0, 0, 0, 0, formantConverter},
}};
// clang-format on

constexpr bool paramTableIsConsistent() {
    for (int i = 0; i < kParamRecordCount; ++i) {
        const ParamSpec& row = kParamSpecs[static_cast<size_t>(i)];
        const std::string_view name = row.name;
        if (i < kHostParamCount) {
            if (row.index != i || name.empty() || name[0] == '_' ||
                row.controlKind == kValueDisplay) {
                return false;
            }
            if (name.size() >= static_cast<size_t>(kParamNameLimit)) {
                return false;
            }
        } else {
            // A display row names its parameter (its converter is checked by a test: comparing
            // a function's address is no constant expression under the sanitizers).
            if (row.controlKind != kValueDisplay || name[0] != '_') {
                return false;
            }
            bool found = false;
            for (int p = 0; p < kHostParamCount; ++p) {
                found = found || name.substr(1) == kParamSpecs[static_cast<size_t>(p)].name;
            }
            if (!found) {
                return false;
            }
        }
        if (row.bitmapId != 0 && row.controlKind == kKnob && row.frameHeight <= 0) {
            return false;
        }
    }
    return true;
}

static_assert(paramTableIsConsistent());

} // namespace halvo
