// A halvo::Processor in this process behind the host's format-neutral plug-in interface, so
// that render_file streams a file through halvo-render's own run, block for block.
#pragma once

#include "core/Processor.h"
#include "host/Plugin.h"

#include <string>
#include <vector>

namespace halvo::python {

class ProcessorPlugin final : public host::Plugin {
public:
    // mode by its name, empty for the processor's own (see applyMode)
    ProcessorPlugin(Alignment alignment, const std::string& mode);

    std::string formatName() const override { return "Halvo processor"; }
    std::string pluginName() const override { return "Halvo"; }
    bool start(double sampleRate, std::int32_t maxBlock, std::string& error) override;
    void stop() override {}
    std::int32_t latency() override { return processor.latency(); }

    std::int32_t parameterCount() override { return Processor::kParamCount; }
    host::ParameterInfo parameterInfo(std::int32_t index) override;
    std::int32_t findParameter(std::string_view name) override;
    float getParameter(std::int32_t index) override { return processor.getParameter(index); }
    void setParameter(std::int32_t index, float value) override;

    std::int32_t programCount() override { return Processor::kProgramCount; }
    std::string programName(std::int32_t index) override { return processor.programName(index); }
    bool setProgram(std::int32_t index) override;
    std::int32_t currentProgram() override { return processor.currentProgram(); }

    std::vector<unsigned char> saveState() override;
    bool loadState(const std::vector<unsigned char>& state) override;

    void process(const float* const* inputs, float* const* outputs, std::int32_t frames,
                 const host::MidiMessage* midi, std::int32_t midiCount) override;

private:
    Processor processor;
    std::vector<MidiEvent> events; // sized once: the processor's queue
};

} // namespace halvo::python
