// VstPlugin: a workstation's way with a VST 2.4 effect. The checks on load refuse what a host
// cannot run; start sizes every buffer, so process only copies and calls.
#include "host/VstPlugin.h"

#include "host/FormatLoaders.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace halvo::host {

namespace {

constexpr std::size_t kNameBuffer = 256; // plug-ins write past the 8 or 24 characters

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::unique_ptr<Plugin> openVst2Plugin(const std::string& path, std::string& error) {
    return VstPlugin::open(path, error);
}

std::unique_ptr<VstPlugin> VstPlugin::open(const std::string& path, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        error = "plug-in " + path + " does not exist";
        return nullptr;
    }
    if (fs::is_directory(path, ec)) {
        error = "plug-in " + path + " is a folder, not a VST 2.4 plug-in binary";
        return nullptr;
    }
    std::unique_ptr<VstPlugin> p(new VstPlugin());
    p->library = PluginLibrary::load(path, error);
    if (!p->library) {
        error = "not a VST 2.4 plug-in binary: " + error;
        return nullptr;
    }
    p->state = std::make_shared<HostState>();
    p->effectInstance = PluginInstance::create(*p->library, p->state, error);
    if (!p->effectInstance) {
        return nullptr;
    }
    const AEffect* e = p->effectInstance->effect();
    std::string wrong;
    if (e->processReplacing == nullptr || (e->flags & effFlagsCanReplacing) == 0) {
        wrong = "it cannot process in place of its outputs (no processReplacing)";
    } else if (e->setParameter == nullptr || e->getParameter == nullptr) {
        wrong = "it has no parameter calls";
    } else if (e->flags & effFlagsIsSynth) {
        wrong = "it is an instrument";
    } else if (e->numInputs < 1 || e->numInputs > kMaxPins) {
        wrong = "it takes " + std::to_string(e->numInputs) + " audio inputs";
    } else if (e->numOutputs < 1 || e->numOutputs > kMaxPins) {
        wrong = "it has " + std::to_string(e->numOutputs) + " audio outputs";
    } else if (e->numParams < 0 || e->numParams > kMaxRecords || e->numPrograms < 0 ||
               e->numPrograms > kMaxRecords) {
        wrong = "it reports " + std::to_string(e->numParams) + " parameters and " +
                std::to_string(e->numPrograms) + " programs";
    }
    if (!wrong.empty()) {
        // Not opened: the instance is only closed.
        error = path + " is not a VST 2.4 effect a host can run: " + wrong;
        return nullptr;
    }
    for (VstInt32 i = 0; i < e->numParams; ++i) {
        p->initialValues.push_back(p->effectInstance->getParameter(i));
    }
    return p;
}

VstPlugin::~VstPlugin() {
    stop();
    effectInstance.reset(); // effClose
    library.reset();
}

std::string VstPlugin::pluginName() const {
    return effectInstance->getString(effGetEffectName, 0, kNameBuffer);
}

bool VstPlugin::start(double sampleRate, std::int32_t maxBlock, std::string& error) {
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || maxBlock < 1) {
        error = "cannot start at " + std::to_string(sampleRate) + " Hz with blocks of " +
                std::to_string(maxBlock) + " frames";
        return false;
    }
    stop();
    const AEffect* e = effectInstance->effect();
    inputBuffers.assign(static_cast<size_t>(std::max(e->numInputs, 2)),
                        std::vector<float>(static_cast<size_t>(maxBlock)));
    outputBuffers.assign(static_cast<size_t>(std::max(e->numOutputs, 2)),
                         std::vector<float>(static_cast<size_t>(maxBlock)));
    inputPointers.clear();
    outputPointers.clear();
    for (auto& c : inputBuffers) {
        inputPointers.push_back(c.data());
    }
    for (auto& c : outputBuffers) {
        outputPointers.push_back(c.data());
    }
    maxFrames = maxBlock;
    position = 0;

    state->sampleRate = sampleRate;
    state->blockSize = maxBlock;
    if (!opened) {
        effectInstance->dispatch(effOpen);
        opened = true;
    }
    effectInstance->dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    effectInstance->dispatch(effSetBlockSize, 0, maxBlock);
    effectInstance->dispatch(effMainsChanged, 0, 1);
    effectInstance->dispatch(effStartProcess);
    running = true;
    return true;
}

void VstPlugin::stop() {
    if (running) {
        effectInstance->dispatch(effStopProcess);
        effectInstance->stop();
        running = false;
    }
}

std::int32_t VstPlugin::latency() {
    return effectInstance->effect()->initialDelay;
}

std::int32_t VstPlugin::parameterCount() {
    return effectInstance->effect()->numParams;
}

ParameterInfo VstPlugin::parameterInfo(std::int32_t index) {
    ParameterInfo info;
    if (index < 0 || index >= parameterCount()) {
        return info;
    }
    info.name = effectInstance->getString(effGetParamName, index, kNameBuffer);
    info.defaultValue = initialValues[static_cast<size_t>(index)];
    return info;
}

std::int32_t VstPlugin::findParameter(std::string_view name) {
    for (std::int32_t i = 0; i < parameterCount(); ++i) {
        if (equalsIgnoringCase(effectInstance->getString(effGetParamName, i, kNameBuffer), name)) {
            return i;
        }
    }
    return -1;
}

float VstPlugin::getParameter(std::int32_t index) {
    return index >= 0 && index < parameterCount() ? effectInstance->getParameter(index) : 0.0f;
}

void VstPlugin::setParameter(std::int32_t index, float value) {
    if (index >= 0 && index < parameterCount()) {
        effectInstance->setParameter(index, value);
    }
}

std::int32_t VstPlugin::programCount() {
    return effectInstance->effect()->numPrograms;
}

std::string VstPlugin::programName(std::int32_t index) {
    if (index < 0 || index >= programCount()) {
        return {};
    }
    char text[kNameBuffer] = {};
    if (effectInstance->dispatch(effGetProgramNameIndexed, index, -1, text) != 0) {
        text[kNameBuffer - 1] = 0;
        return text;
    }
    // An older plug-in: visit the program and come back to the current one.
    const auto current = effectInstance->dispatch(effGetProgram);
    effectInstance->dispatch(effSetProgram, 0, index);
    std::string name = effectInstance->getString(effGetProgramName, 0, kNameBuffer);
    effectInstance->dispatch(effSetProgram, 0, current);
    return name;
}

bool VstPlugin::setProgram(std::int32_t index) {
    if (index < 0 || index >= programCount()) {
        return false;
    }
    effectInstance->dispatch(effBeginSetProgram);
    effectInstance->dispatch(effSetProgram, 0, index);
    effectInstance->dispatch(effEndSetProgram);
    return true;
}

std::int32_t VstPlugin::currentProgram() {
    return static_cast<std::int32_t>(effectInstance->dispatch(effGetProgram));
}

std::vector<unsigned char> VstPlugin::saveState() {
    if ((effectInstance->effect()->flags & effFlagsProgramChunks) == 0) {
        return {};
    }
    void* data = nullptr;
    const VstIntPtr size = effectInstance->dispatch(effGetChunk, 0, 0, &data);
    if (data == nullptr || size <= 0) {
        return {};
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(bytes, bytes + size);
}

bool VstPlugin::loadState(const std::vector<unsigned char>& bytes) {
    if ((effectInstance->effect()->flags & effFlagsProgramChunks) == 0 || bytes.empty()) {
        return false;
    }
    // The plug-in reads from the buffer during the call only; it gets its own copy.
    std::vector<unsigned char> copy = bytes;
    return effectInstance->dispatch(effSetChunk, 0, static_cast<VstIntPtr>(copy.size()),
                                    copy.data()) != 0;
}

void VstPlugin::process(const float* const* inputs, float* const* outputs, std::int32_t frames,
                        const MidiMessage* midi, std::int32_t midiCount) {
    if (frames <= 0) {
        return;
    }
    const auto n = static_cast<size_t>(frames);
    if (!running || frames > maxFrames) {
        // Outside the contract: silence, and the plug-in is not called.
        std::fill(outputs[0], outputs[0] + n, 0.0f);
        std::fill(outputs[1], outputs[1] + n, 0.0f);
        return;
    }
    const AEffect* e = effectInstance->effect();

    // The two channels onto the effect's inputs: a single input gets their mono sum, inputs
    // beyond two stay silent.
    if (e->numInputs == 1) {
        float* in = inputPointers[0];
        for (size_t i = 0; i < n; ++i) {
            in[i] = (inputs[0][i] + inputs[1][i]) * 0.5f;
        }
        std::fill(inputPointers[1], inputPointers[1] + n, 0.0f);
    } else {
        std::copy(inputs[0], inputs[0] + n, inputPointers[0]);
        std::copy(inputs[1], inputs[1] + n, inputPointers[1]);
    }
    for (size_t c = 2; c < inputPointers.size(); ++c) {
        std::fill(inputPointers[c], inputPointers[c] + n, 0.0f);
    }

    state->timeInfo.samplePos = static_cast<double>(position);
    if (midiCount > 0) {
        events.clear();
        for (std::int32_t i = 0; i < midiCount; ++i) {
            events.addMidi(midi[i].bytes, 3, midi[i].frame);
        }
        effectInstance->dispatch(effProcessEvents, 0, 0, events.list());
    }
    effectInstance->processReplacing(inputPointers.data(), outputPointers.data(), frames);
    position += frames;

    // A single output feeds both channels.
    const float* right = e->numOutputs >= 2 ? outputPointers[1] : outputPointers[0];
    std::copy(outputPointers[0], outputPointers[0] + n, outputs[0]);
    std::copy(right, right + n, outputs[1]);
}

} // namespace halvo::host
