// The DSP module interface that the ModuleChain runs once per slice. process runs on the audio
// thread; setSampleRate and clear come from the host's rate and suspend calls; paramChanged
// arrives on whichever thread changed a parameter.
#pragma once

#include "frame/Capacities.h"

namespace halvo {

class Module {
public:
    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    virtual void setSampleRate(std::int32_t rate) = 0;
    virtual void paramChanged(std::int32_t index, float value) = 0;
    virtual void process(std::int32_t frames, std::int32_t tick) = 0;
    virtual void clear() = 0;

    std::int32_t sampleRate = kDefaultSampleRate;

protected:
    // Modules are destroyed through their concrete type by the instance that made them.
    ~Module() = default;
};

} // namespace halvo
