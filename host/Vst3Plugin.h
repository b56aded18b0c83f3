// A VST 3 module loaded as a workstation loads it: the bundle's binary for this system, its
// factory, the first audio effect class, its component, processor and edit controller (one
// object or a connected pair), stereo buses and the event input, MIDI controllers and pitch
// bend turned into parameter changes through the controller's MIDI mapping.
#pragma once

#include "host/Plugin.h"
#include "host/Vst3Host.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace halvo::host {

// The module binary inside a .vst3 bundle for the system this host is built for (the path
// itself when it is a file); empty when the bundle has none.
std::string vst3BinaryPath(const std::string& bundle);

// The folder name of the binary for this system inside Contents/ ("x86_64-linux", ...).
const char* vst3ArchitectureFolder();

class Vst3Module;

class Vst3Plugin final : public Plugin {
public:
    // Loads the module and creates one instance; none with the reason in error.
    static std::unique_ptr<Vst3Plugin> open(const std::string& path, std::string& error);
    ~Vst3Plugin() override;

    std::string formatName() const override { return "VST 3"; }
    std::string pluginName() const override { return name; }
    std::string vendorName() const override { return vendor; }
    std::string pluginId() const override { return cidHex; }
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

    // What the format shows beyond the neutral interface, for tests and the validator.
    struct Param {
        vst3::ParamID id = 0;
        std::string title;
        std::string units;
        std::int32_t stepCount = 0;
        double defaultValue = 0.0;
        std::int32_t flags = 0;
    };
    const std::vector<Param>& allParameters() const { return params; } // hidden and read-only too
    vst3::IComponent* component() const { return comp; }
    vst3::IAudioProcessor* processor() const { return proc; }
    vst3::IEditController* controller() const { return ctrl; }
    vst3::ComponentHandler& handler() { return componentHandler; }
    vst3::HostApplication& application(); // the module's, shared by its instances
    vst3::PlugFrame& frame() { return plugFrame; }
    vst3::ParameterChangeList& lastOutputChanges() { return outChanges; }
    bool singleObject() const { return sameObject; }
    const std::string& classId() const { return cidHex; }
    // Parameter changes of the next block, beside those setParameter queues.
    void queueChange(vst3::ParamID id, std::int32_t offset, double value);
    // The parameter the MIDI mapping gives a controller number (0..127, 128 aftertouch, 129
    // bend) on channel 0; -1 when none.
    std::int64_t midiMapping(int controller) const;
    bool started() const { return running; }

private:
    Vst3Plugin() = default;
    bool create(const std::string& path, std::string& error);
    void readParameters();

    std::shared_ptr<Vst3Module> module;
    vst3::IComponent* comp = nullptr;
    vst3::IAudioProcessor* proc = nullptr;
    vst3::IEditController* ctrl = nullptr;
    vst3::IMidiMapping* midi = nullptr;
    vst3::IUnitInfo* units = nullptr;
    vst3::IConnectionPoint* compPoint = nullptr;
    vst3::IConnectionPoint* ctrlPoint = nullptr;
    bool sameObject = false;
    bool running = false;
    std::string name;
    std::string cidHex;
    std::string vendor;

    std::vector<Param> params;
    std::vector<std::int32_t> shown; // indexes into params of those a user sets
    std::int32_t programParam = -1;  // index into params of the program change, -1 none
    // Values setParameter leaves for the next block, one slot per parameter (any thread).
    std::unique_ptr<std::atomic<float>[]> pendingValue;
    std::unique_ptr<std::atomic<bool>[]> pending;
    std::vector<std::int64_t> mapping; // controller number -> parameter id, -1 none

    std::vector<vst3::AudioBusBuffers> busBuffers;
    std::vector<float> scratch;
    std::vector<float*> scratchPointers;
    int32_t inputBuses = 0;
    int32_t outputBuses = 0;
    vst3::ComponentHandler componentHandler;
    vst3::PlugFrame plugFrame;
    vst3::ParameterChangeList inChanges;
    vst3::ParameterChangeList outChanges;
    vst3::EventList inEvents;
    vst3::EventList outEvents;
    vst3::ProcessContext context{};
    double rate = 44100.0;
    std::int64_t framesDone = 0;
};

} // namespace halvo::host
