// The module chain: one slice in, volume and soft clip out.
#include "ModuleChain.h"

#include "platform/os/Os.h"

namespace halvo {

ModuleChain::ModuleChain(const Value* volumeSource)
    : volumeSource(volumeSource != nullptr ? volumeSource : &kConstantZero) {}

void ModuleChain::addModule(Module* module) {
    if (module == nullptr || moduleCount >= kModuleSlots) {
        return;
    }
    modules[static_cast<size_t>(moduleCount)] = module;
    ++moduleCount;
}

void ModuleChain::processSlice(std::int32_t frames, const float*& in0, const float*& in1,
                               float*& out0, float*& out1, std::int32_t tick) {
    os::enableFlushToZero(cpuFeatureLevel);
    if (frames < 0) {
        frames = 0;
    }
    if (frames > kMaxSliceFrames) {
        frames = kMaxSliceFrames;
    }

    float* interleaved = inputBuffer.data;
    for (std::int32_t k = 0; k < frames; ++k) {
        interleaved[2 * k] = in0[k];
        interleaved[2 * k + 1] = in1[k];
    }
    in0 += frames;
    in1 += frames;

    for (std::int32_t m = 0; m < moduleCount; ++m) {
        modules[static_cast<size_t>(m)]->process(frames, tick);
    }

    const float gain = read(volumeSource) * kVolumeScale;
    const float* source = outputSource->data;
    for (std::int32_t k = 0; k < frames; ++k) {
        out0[k] = softClip(source[2 * k] * gain);
        out1[k] = softClip(source[2 * k + 1] * gain);
    }
    out0 += frames;
    out1 += frames;
}

void ModuleChain::setSampleRate(std::int32_t rate) {
    for (std::int32_t m = 0; m < moduleCount; ++m) {
        modules[static_cast<size_t>(m)]->setSampleRate(rate);
    }
}

void ModuleChain::clear() {
    inputBuffer.clear();
    for (std::int32_t m = 0; m < moduleCount; ++m) {
        modules[static_cast<size_t>(m)]->clear();
    }
}

void ModuleChain::setParameter(std::int32_t index, float value) {
    for (std::int32_t m = 0; m < moduleCount; ++m) {
        modules[static_cast<size_t>(m)]->paramChanged(index, value);
    }
}

} // namespace halvo
