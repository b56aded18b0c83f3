// A loaded plug-in of any format, driven as a workstation drives it: the interface halvo-render,
// halvo-validate's format-neutral families and the black-box voice suite use. openPlugin picks
// the loader from the path: a .so/.dll file is VST 2.4, a .vst3 bundle (or module) VST 3, a
// .clap file CLAP, a .lv2 bundle (or an LV2 URI) LV2.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::host {

struct MidiMessage {
    std::int32_t frame = 0; // offset inside the block passed to process
    unsigned char bytes[3] = {};
};

struct ParameterInfo {
    std::string name;
    float defaultValue = 0.0f; // normalised 0..1
    std::int32_t steps = 0;    // 0 continuous, else the count of values
};

class Plugin {
public:
    virtual ~Plugin() = default;

    virtual std::string formatName() const = 0; // "VST 2.4", "VST 3", "CLAP", "LV2"
    virtual std::string pluginName() const = 0;
    // Who made it, and the format's own identifier of the plug-in (a VST 3 class id, a CLAP
    // id, an LV2 URI); empty where the format has none.
    virtual std::string vendorName() const { return {}; }
    virtual std::string pluginId() const { return {}; }

    // Activates the instance at this rate and largest block and starts processing.
    virtual bool start(double sampleRate, std::int32_t maxBlock, std::string& error) = 0;
    virtual void stop() = 0;

    // Frames the plug-in reports as its latency (read after start).
    virtual std::int32_t latency() = 0;

    // The parameters the format shows, in its order; the eight host parameters of Halvo are
    // found by name (any case), as are Mode and a bypass where a format has them.
    virtual std::int32_t parameterCount() = 0;
    virtual ParameterInfo parameterInfo(std::int32_t index) = 0;
    virtual std::int32_t findParameter(std::string_view name) = 0; // -1 when none
    virtual float getParameter(std::int32_t index) = 0;            // normalised 0..1
    // Takes effect before the next block (formats that queue parameter changes send it with
    // the next process call, at frame 0).
    virtual void setParameter(std::int32_t index, float value) = 0;

    virtual std::int32_t programCount() = 0;
    virtual std::string programName(std::int32_t index) = 0;
    virtual bool setProgram(std::int32_t index) = 0;
    // The program the instance is on; -1 where the format does not tell.
    virtual std::int32_t currentProgram() { return -1; }

    virtual std::vector<unsigned char> saveState() = 0;
    virtual bool loadState(const std::vector<unsigned char>& state) = 0;

    // Two channels in, two out; MIDI messages sorted by frame.
    virtual void process(const float* const* inputs, float* const* outputs, std::int32_t frames,
                         const MidiMessage* midi, std::int32_t midiCount) = 0;
};

// Loads the binary at path (format by its name) and creates one instance; none, with a
// one-line reason in error, when it cannot.
std::unique_ptr<Plugin> openPlugin(const std::string& path, std::string& error);

} // namespace halvo::host
