// A tiny CLAP plug-in that proves the test host: a stereo gain with a sample-accurate Gain
// parameter, a MIDI input that echoes each message's frame as an output parameter event, a
// state of eight bytes, and a Misbehave switch that makes it call a main-thread host function
// from the audio thread. It checks every call the host makes against the host's thread-check
// and reports a wrong thread through the host's log as host misbehaviour.
#include "platform/clap/ClapAbi.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

using namespace halvo::clap;

constexpr Id kGainId = 3;
constexpr Id kMisbehaveId = 7;
constexpr Id kEchoId = 11; // read-only: the frame of the last MIDI message

struct Probe {
    Plugin record{};
    const Host* host = nullptr;
    const HostThreadCheck* threads = nullptr;
    const HostLog* log = nullptr;
    const HostParams* hostParams = nullptr;
    double gain = 1.0;
    double misbehave = 0.0;
    bool active = false;
    bool processing = false;

    void complain(const char* what) const {
        if (log != nullptr) {
            log->log(host, kLogHostMisbehaving, what);
        }
    }
    void onMain(const char* what) const {
        if (threads != nullptr && !threads->isMainThread(host)) {
            complain(what);
        }
    }
    void onAudio(const char* what) const {
        if (threads != nullptr && !threads->isAudioThread(host)) {
            complain(what);
        }
    }
};

Probe& self(const Plugin* p) {
    return *static_cast<Probe*>(p->pluginData);
}

const char* const kFeatures[] = {"audio-effect", "stereo", nullptr};
const PluginDescriptor kDescriptor{
    kVersion, "org.halvo.test.probe", "Probe",  "Halvo tests", "", "", "",
    "1.0",    "a test plug-in",       kFeatures};

void applyParam(Probe& p, const EventHeader* e) {
    if (e->spaceId != kCoreEventSpace || e->type != kEventParamValue) {
        return;
    }
    const auto* v = reinterpret_cast<const EventParamValue*>(e);
    if (v->paramId == kGainId) {
        p.gain = v->value;
    } else if (v->paramId == kMisbehaveId) {
        p.misbehave = v->value;
    }
}

// --- params ---------------------------------------------------------------------------------
std::uint32_t CLAPCALL paramsCount(const Plugin* plugin) {
    self(plugin).onMain("params.count");
    return 3;
}

bool CLAPCALL paramsInfo(const Plugin* plugin, std::uint32_t index, ParamInfo* info) {
    self(plugin).onMain("params.get_info");
    if (index > 2 || info == nullptr) {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    const Id ids[] = {kGainId, kMisbehaveId, kEchoId};
    const char* names[] = {"Gain", "Misbehave", "Echo"};
    info->id = ids[index];
    std::strcpy(info->name, names[index]);
    info->flags = index == 0   ? kParamIsAutomatable
                  : index == 1 ? kParamIsStepped
                               : kParamIsReadonly;
    info->minValue = 0.0;
    info->maxValue = index == 0 ? 2.0 : index == 1 ? 1.0 : 65536.0;
    info->defaultValue = index == 0 ? 1.0 : 0.0;
    return true;
}

bool CLAPCALL paramsValue(const Plugin* plugin, Id id, double* value) {
    Probe& p = self(plugin);
    p.onMain("params.get_value");
    if (id == kGainId || id == kMisbehaveId) {
        *value = id == kGainId ? p.gain : p.misbehave;
        return true;
    }
    return false;
}

bool CLAPCALL paramsToText(const Plugin* plugin, Id, double value, char* text, std::uint32_t size) {
    self(plugin).onMain("params.value_to_text");
    std::snprintf(text, size, "%.3f", value);
    return true;
}

bool CLAPCALL paramsFromText(const Plugin* plugin, Id, const char* text, double* value) {
    self(plugin).onMain("params.text_to_value");
    return std::sscanf(text, "%lf", value) == 1;
}

void CLAPCALL paramsFlush(const Plugin* plugin, const InputEvents* in, const OutputEvents*) {
    Probe& p = self(plugin);
    if (p.active) {
        p.onAudio("params.flush");
    } else {
        p.onMain("params.flush");
    }
    for (std::uint32_t i = 0; i < in->size(in); ++i) {
        applyParam(p, in->get(in, i));
    }
}

const PluginParams kParams{paramsCount,  paramsInfo,     paramsValue,
                           paramsToText, paramsFromText, paramsFlush};

// --- ports and state ------------------------------------------------------------------------
std::uint32_t CLAPCALL audioCount(const Plugin* plugin, bool) {
    self(plugin).onMain("audio-ports.count");
    return 1;
}
bool CLAPCALL audioGet(const Plugin* plugin, std::uint32_t index, bool, AudioPortInfo* info) {
    self(plugin).onMain("audio-ports.get");
    if (index != 0) {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    std::strcpy(info->name, "main");
    info->flags = kAudioPortIsMain;
    info->channelCount = 2;
    info->portType = kPortStereo;
    info->inPlacePair = 0;
    return true;
}
const PluginAudioPorts kAudioPorts{audioCount, audioGet};

std::uint32_t CLAPCALL noteCount(const Plugin*, bool isInput) {
    return isInput ? 1 : 0;
}
bool CLAPCALL noteGet(const Plugin*, std::uint32_t index, bool isInput, NotePortInfo* info) {
    if (index != 0 || !isInput) {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    info->supportedDialects = kNoteDialectMidi;
    info->preferredDialect = kNoteDialectMidi;
    std::strcpy(info->name, "MIDI");
    return true;
}
const PluginNotePorts kNotePorts{noteCount, noteGet};

bool CLAPCALL stateSave(const Plugin* plugin, const OutputStream* stream) {
    Probe& p = self(plugin);
    p.onMain("state.save");
    return stream->write(stream, &p.gain, sizeof p.gain) == sizeof p.gain;
}
bool CLAPCALL stateLoad(const Plugin* plugin, const InputStream* stream) {
    Probe& p = self(plugin);
    p.onMain("state.load");
    double g = 0.0;
    if (stream->read(stream, &g, sizeof g) != sizeof g) {
        return false;
    }
    p.gain = g;
    return true;
}
const PluginState kState{stateSave, stateLoad};

// --- the plug-in ----------------------------------------------------------------------------
bool CLAPCALL init(const Plugin* plugin) {
    Probe& p = self(plugin);
    p.threads = static_cast<const HostThreadCheck*>(p.host->getExtension(p.host, kExtThreadCheck));
    p.log = static_cast<const HostLog*>(p.host->getExtension(p.host, kExtLog));
    p.hostParams = static_cast<const HostParams*>(p.host->getExtension(p.host, kExtParams));
    p.onMain("init");
    return true;
}

void CLAPCALL destroy(const Plugin* plugin) {
    self(plugin).onMain("destroy");
    delete &self(plugin);
}

bool CLAPCALL activate(const Plugin* plugin, double, std::uint32_t, std::uint32_t) {
    Probe& p = self(plugin);
    p.onMain("activate");
    if (p.active) {
        return false;
    }
    p.active = true;
    return true;
}

void CLAPCALL deactivate(const Plugin* plugin) {
    self(plugin).onMain("deactivate");
    self(plugin).active = false;
}

bool CLAPCALL startProcessing(const Plugin* plugin) {
    self(plugin).onAudio("start_processing");
    self(plugin).processing = self(plugin).active;
    return self(plugin).processing;
}

void CLAPCALL stopProcessing(const Plugin* plugin) {
    self(plugin).onAudio("stop_processing");
    self(plugin).processing = false;
}

void CLAPCALL reset(const Plugin* plugin) {
    self(plugin).onAudio("reset");
}

ProcessStatus CLAPCALL process(const Plugin* plugin, const Process* block) {
    Probe& p = self(plugin);
    p.onAudio("process");
    if (!p.processing) {
        return kProcessError;
    }
    const InputEvents* in = block->inEvents;
    const std::uint32_t count = in->size(in);
    std::uint32_t next = 0;
    for (std::uint32_t k = 0; k < block->framesCount; ++k) {
        while (next < count && in->get(in, next)->time <= k) {
            const EventHeader* e = in->get(in, next++);
            applyParam(p, e);
            if (e->type == kEventMidi) {
                EventParamValue echo{};
                echo.header = {sizeof echo, e->time, kCoreEventSpace, kEventParamValue, 0};
                echo.paramId = kEchoId;
                echo.noteId = -1;
                echo.portIndex = echo.channel = echo.key = -1;
                echo.value = e->time;
                block->outEvents->tryPush(block->outEvents, &echo.header);
            }
        }
        for (int c = 0; c < 2; ++c) {
            block->audioOutputs[0].data32[c][k] =
                static_cast<float>(block->audioInputs[0].data32[c][k] * p.gain);
        }
    }
    if (p.misbehave > 0.5 && p.hostParams != nullptr) {
        p.hostParams->rescan(p.host, kParamRescanValues); // main thread only: a fault on purpose
    }
    return kProcessContinue;
}

const void* CLAPCALL getExtension(const Plugin*, const char* id) {
    const std::string_view name(id);
    if (name == kExtParams) {
        return &kParams;
    }
    if (name == kExtAudioPorts) {
        return &kAudioPorts;
    }
    if (name == kExtNotePorts) {
        return &kNotePorts;
    }
    if (name == kExtState) {
        return &kState;
    }
    return nullptr;
}

void CLAPCALL onMainThread(const Plugin* plugin) {
    self(plugin).onMain("on_main_thread");
}

// --- entry and factory ------------------------------------------------------------------------
std::uint32_t CLAPCALL factoryCount(const PluginFactory*) {
    return 1;
}
const PluginDescriptor* CLAPCALL factoryDescriptor(const PluginFactory*, std::uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
const Plugin* CLAPCALL factoryCreate(const PluginFactory*, const Host* host, const char* id) {
    if (host == nullptr || id == nullptr || std::strcmp(id, kDescriptor.id) != 0) {
        return nullptr;
    }
    auto* p = new Probe();
    p->host = host;
    p->record = Plugin{
        &kDescriptor,   p,     init,    destroy,      activate,    deactivate, startProcessing,
        stopProcessing, reset, process, getExtension, onMainThread};
    return &p->record;
}
const PluginFactory kFactory{factoryCount, factoryDescriptor, factoryCreate};

bool CLAPCALL entryInit(const char*) {
    return true;
}
void CLAPCALL entryDeinit() {}
const void* CLAPCALL entryFactory(const char* id) {
    return std::strcmp(id, kPluginFactoryId) == 0 ? &kFactory : nullptr;
}

} // namespace

CLAP_ENTRY_EXPORT const halvo::clap::PluginEntry clap_entry{kVersion, entryInit, entryDeinit,
                                                            entryFactory};
