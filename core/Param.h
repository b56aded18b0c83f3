// The run-time parameter record made from one ParamSpec row, and the stored program.
#pragma once

#include "ParamSpec.h"
#include "frame/Capacities.h"

#include <array>
#include <cstdint>

namespace halvo {

struct Param {
    char label[kLabelSize] = {};
    char name[kNameSize] = {};
    // The current value, 0 to 1; other parts keep its address and read it at any time.
    Value value{0.0f};
    float defaultValue = 0.0f;
    std::int32_t steps = 0;

    void fillFrom(const ParamSpec& row);
};

struct Program {
    // Entries 0 to 7 are the parameter values; 8 to 39 only the old float chunk writes.
    // setParameter writes them from any thread, so each is one atomic 32-bit float.
    std::array<Value, kProgramValueCount> values{};
    char name[kProgramNameSize] = "None";
};

} // namespace halvo
