// host::Plugin over a VST 2.4 binary: the library, one instance and the host record it calls
// back into. The instance stays reachable for what only VST 2.4 has (the editor, the log of
// host calls). Created and driven on one thread; process is real-time safe once started.
#pragma once

#include "host/Plugin.h"
#include "host/VstEventList.h"
#include "host/VstHost.h"

#include <memory>
#include <string>
#include <vector>

namespace halvo::host {

class VstPlugin final : public Plugin {
public:
    static constexpr int kMaxPins = 64;           // plausible inputs or outputs of an effect
    static constexpr int kMaxRecords = 100000;    // plausible parameters or programs
    static constexpr std::size_t kMaxMidi = 1024; // MIDI messages per process call

    // Loads an effect that processes in place (no instrument); none, with the reason in
    // error, when path is no such binary.
    static std::unique_ptr<VstPlugin> open(const std::string& path, std::string& error);
    ~VstPlugin() override; // stops if started, then closes the instance before the library
    VstPlugin(const VstPlugin&) = delete;
    VstPlugin& operator=(const VstPlugin&) = delete;

    PluginInstance& instance() const { return *effectInstance; }
    HostState& hostState() const { return *state; }

    std::string formatName() const override { return "VST 2.4"; }
    std::string pluginName() const override;
    bool start(double sampleRate, std::int32_t maxBlock, std::string& error) override;
    void stop() override;
    std::int32_t latency() override;
    std::int32_t parameterCount() override;
    ParameterInfo parameterInfo(std::int32_t index) override;
    std::int32_t findParameter(std::string_view name) override;
    float getParameter(std::int32_t index) override;
    void setParameter(std::int32_t index, float value) override;
    std::int32_t programCount() override;
    std::string programName(std::int32_t index) override;
    bool setProgram(std::int32_t index) override;
    std::int32_t currentProgram() override;
    std::vector<unsigned char> saveState() override;
    bool loadState(const std::vector<unsigned char>& state) override;
    void process(const float* const* inputs, float* const* outputs, std::int32_t frames,
                 const MidiMessage* midi, std::int32_t midiCount) override;

private:
    VstPlugin() : events(kMaxMidi) {}

    std::unique_ptr<PluginLibrary> library;
    std::shared_ptr<HostState> state;
    std::unique_ptr<PluginInstance> effectInstance;
    std::vector<float> initialValues; // the parameters as the instance was created
    bool opened = false;
    bool running = false;
    std::int32_t maxFrames = 0;
    std::int64_t position = 0; // frames processed since start, the time info's sample position

    // The effect's own pins, whatever their count; the two channels are copied in and out.
    std::vector<std::vector<float>> inputBuffers;
    std::vector<std::vector<float>> outputBuffers;
    std::vector<float*> inputPointers;
    std::vector<float*> outputPointers;
    VstEventList events;
};

} // namespace halvo::host
