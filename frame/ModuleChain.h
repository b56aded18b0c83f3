// The processing rack: interleaves the host input, runs the modules, applies the output
// volume and the soft clipper. processSlice runs on the audio thread only.
#pragma once

#include "Capacities.h"
#include "StereoBuffer.h"
#include "engine/Module.h"

#include <array>
#include <cstdint>

namespace halvo {

extern int cpuFeatureLevel; // 0 no SSE, 1 SSE, 2 SSE2, 3 SSE3; set at library load

class ModuleChain {
public:
    // volumeSource is the Vol parameter's value; the output gain is it times 2.5.
    explicit ModuleChain(const Value* volumeSource);
    ModuleChain(const ModuleChain&) = delete;
    ModuleChain& operator=(const ModuleChain&) = delete;

    void addModule(Module* module);
    void processSlice(std::int32_t frames, const float*& in0, const float*& in1, float*& out0,
                      float*& out1, std::int32_t tick);
    void setSampleRate(std::int32_t rate);
    void clear();
    void setParameter(std::int32_t index, float value);

    // The soft clipper: linear to 0.9, quadratic knee to 1.1, flat at 1.0 beyond.
    static constexpr float kKneeStart = 0.9f;
    static constexpr float kKneeEnd = 1.1f;
    static constexpr float kKneeBend = 2.5f;
    static float softClip(float y) {
        if (y > kKneeStart) {
            if (y > kKneeEnd) {
                return 1.0f;
            }
            return y - (y - kKneeStart) * (y - kKneeStart) * kKneeBend;
        }
        if (y < -kKneeStart) {
            if (y < -kKneeEnd) {
                return -1.0f;
            }
            return y + (y + kKneeStart) * (y + kKneeStart) * kKneeBend;
        }
        return y;
    }

    const Value* volumeSource;
    std::array<Module*, kModuleSlots> modules{};
    std::int32_t moduleCount = 0;
    const StereoBuffer* outputSource = &silentBuffer;
    StereoBuffer inputBuffer;
    // Whether processSlice runs its body built in the VEX encoding (where the processor has
    // AVX): its three-operand forms need none of the SSE encoding's register copies.
    bool vex;

private:
    template <bool Vex>
    void processSliceRun(std::int32_t frames, const float*& in0, const float*& in1, float*& out0,
                         float*& out1, std::int32_t tick);
    void processSliceVex(std::int32_t frames, const float*& in0, const float*& in1, float*& out0,
                         float*& out1, std::int32_t tick);
};

} // namespace halvo
