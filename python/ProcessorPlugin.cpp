// ProcessorPlugin: each call handed to the processor as a front end hands it.
#include "ProcessorPlugin.h"

#include "FileRender.h"

#include "frame/Capacities.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace halvo::python {

namespace {
ProcessorSetup setupOf(Alignment alignment) {
    ProcessorSetup setup;
    setup.alignment = alignment;
    return setup;
}
} // namespace

ProcessorPlugin::ProcessorPlugin(Alignment alignment, const std::string& mode)
    : processor(setupOf(alignment)), events(kEventQueueSize) {
    applyMode(processor, mode);
}

bool ProcessorPlugin::start(double sampleRate, std::int32_t maxBlock, std::string& error) {
    if (!std::isfinite(sampleRate) || sampleRate < Processor::kMinSampleRate ||
        sampleRate > Processor::kMaxSampleRate) {
        error = "the processor cannot run at " + std::to_string(sampleRate) + " Hz";
        return false;
    }
    processor.setSampleRate(sampleRate);
    processor.setMaxBlock(maxBlock);
    processor.reset();
    return true;
}

host::ParameterInfo ProcessorPlugin::parameterInfo(std::int32_t index) {
    return {processor.parameterName(index), processor.parameterDefault(index),
            processor.parameterSteps(index)};
}

std::int32_t ProcessorPlugin::findParameter(std::string_view name) {
    const std::string text(name);
    const std::int32_t index = processor.paramIndex(text.c_str());
    return index < Processor::kParamCount ? index : -1;
}

void ProcessorPlugin::setParameter(std::int32_t index, float value) {
    processor.setParameter(index, value);
}

bool ProcessorPlugin::setProgram(std::int32_t index) {
    if (index < 0 || index >= Processor::kProgramCount) {
        return false;
    }
    processor.setProgram(index);
    return true;
}

std::vector<unsigned char> ProcessorPlugin::saveState() {
    const unsigned char* data = nullptr;
    const std::int32_t size = processor.getState(&data, false, true);
    return {data, data + size};
}

bool ProcessorPlugin::loadState(const std::vector<unsigned char>& state) {
    return processor.setState(state.data(), static_cast<std::int32_t>(state.size()), false, true);
}

void ProcessorPlugin::process(const float* const* inputs, float* const* outputs,
                              std::int32_t frames, const host::MidiMessage* midi,
                              std::int32_t midiCount) {
    const std::int32_t count =
        std::clamp<std::int32_t>(midiCount, 0, static_cast<std::int32_t>(events.size()));
    for (std::int32_t i = 0; i < count; ++i) {
        events[static_cast<size_t>(i)].frame = midi[i].frame;
        std::memcpy(events[static_cast<size_t>(i)].bytes, midi[i].bytes, 3);
    }
    processor.process(inputs, outputs, frames, events.data(), count);
}

} // namespace halvo::python
