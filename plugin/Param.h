// The run-time parameter record made from one ParamSpec row, and the stored program.
#pragma once

#include "ParamSpec.h"
#include "frame/Capacities.h"

#include <array>
#include <cstdint>

class CControl;

namespace halvo {

struct Param {
    std::int32_t controlKind = 0;
    std::int32_t x = 0, y = 0;
    // The editor's control for this record while its window is open (editor thread only).
    CControl* control = nullptr;
    char label[kLabelSize] = {};
    char name[kNameSize] = {};
    const char* descriptorText = nullptr;
    DisplayConverter converter = nullptr;
    // The current value, 0 to 1; other parts keep its address and read it at any time.
    Value value{0.0f};
    float defaultValue = 0.0f;
    std::int32_t startAngle = 0, rangeAngle = 0;
    std::int32_t bitmapId = 0;
    std::int32_t handleBitmapId = 0;
    std::int32_t width = 0, height = 0;
    std::int32_t frameHeight = 0;
    std::int32_t steps = 0;
    std::int32_t backgroundOffsetX = 0, backgroundOffsetY = 0;

    void fillFrom(const ParamSpec& row);
};

struct Program {
    // Entries 0 to 7 are the parameter values; 8 to 39 only the old float chunk writes.
    // setParameter writes them from any thread, so each is one atomic 32-bit float.
    std::array<Value, kProgramValueCount> values{};
    char name[kProgramNameSize] = "None";
};

} // namespace halvo
