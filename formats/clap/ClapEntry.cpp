// The CLAP module's entry (clap_entry), its factory with Halvo's descriptor, the plug-in
// record's functions and the extension tables, each over one HalvoClap. No exception leaves
// any of them.
#include "HalvoClap.h"

#include "frame/MidiCcMap.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

namespace halvo::clapfmt {

namespace {

HalvoClap& self(const clap::Plugin* p) {
    return HalvoClap::of(p);
}

// --- the plug-in record ------------------------------------------------------------------------
CLAP_ENTRY_ALIGN bool CLAPCALL init(const clap::Plugin* p) {
    return self(p).init();
}
CLAP_ENTRY_ALIGN void CLAPCALL destroy(const clap::Plugin* p) {
    delete &self(p);
}
CLAP_ENTRY_ALIGN bool CLAPCALL activate(const clap::Plugin* p, double rate, std::uint32_t minF,
                                        std::uint32_t maxF) {
    return self(p).activate(rate, minF, maxF);
}
CLAP_ENTRY_ALIGN void CLAPCALL deactivate(const clap::Plugin* p) {
    self(p).deactivate();
}
CLAP_ENTRY_ALIGN bool CLAPCALL startProcessing(const clap::Plugin* p) {
    return self(p).startProcessing();
}
CLAP_ENTRY_ALIGN void CLAPCALL stopProcessing(const clap::Plugin* p) {
    self(p).stopProcessing();
}
CLAP_ENTRY_ALIGN void CLAPCALL reset(const clap::Plugin* p) {
    self(p).reset();
}
CLAP_ENTRY_ALIGN clap::ProcessStatus CLAPCALL process(const clap::Plugin* p,
                                                      const clap::Process* block) {
    return self(p).process(block);
}
CLAP_ENTRY_ALIGN const void* CLAPCALL getExtension(const clap::Plugin* p, const char* id) {
    return id != nullptr ? self(p).extension(id) : nullptr;
}
CLAP_ENTRY_ALIGN void CLAPCALL onMainThread(const clap::Plugin* p) {
    self(p).onMainThread();
}

// --- audio and note ports ------------------------------------------------------------------------
CLAP_ENTRY_ALIGN std::uint32_t CLAPCALL audioPortCount(const clap::Plugin*, bool) {
    return 1;
}
CLAP_ENTRY_ALIGN bool CLAPCALL audioPortGet(const clap::Plugin*, std::uint32_t index, bool isInput,
                                            clap::AudioPortInfo* info) {
    if (index != 0 || info == nullptr) {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    std::snprintf(info->name, sizeof info->name, "%s", isInput ? "Voice in" : "Voice out");
    info->flags = clap::kAudioPortIsMain;
    info->channelCount = 2;
    info->portType = clap::kPortStereo;
    info->inPlacePair = 0; // the output may be the input's buffer
    return true;
}
const clap::PluginAudioPorts kAudioPorts{audioPortCount, audioPortGet};

CLAP_ENTRY_ALIGN std::uint32_t CLAPCALL notePortCount(const clap::Plugin*, bool isInput) {
    return isInput ? 1 : 0;
}
CLAP_ENTRY_ALIGN bool CLAPCALL notePortGet(const clap::Plugin*, std::uint32_t index, bool isInput,
                                           clap::NotePortInfo* info) {
    if (index != 0 || !isInput || info == nullptr) {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    info->supportedDialects = clap::kNoteDialectClap | clap::kNoteDialectMidi;
    info->preferredDialect = clap::kNoteDialectMidi; // keys, bend, sustain and controllers
    std::snprintf(info->name, sizeof info->name, "%s", "MIDI in");
    return true;
}
const clap::PluginNotePorts kNotePorts{notePortCount, notePortGet};

// --- params --------------------------------------------------------------------------------------
CLAP_ENTRY_ALIGN std::uint32_t CLAPCALL paramCount(const clap::Plugin*) {
    return kClapParamCount;
}
CLAP_ENTRY_ALIGN bool CLAPCALL paramInfo(const clap::Plugin* p, std::uint32_t index,
                                         clap::ParamInfo* info) {
    return self(p).paramInfo(index, info);
}
CLAP_ENTRY_ALIGN bool CLAPCALL paramValue(const clap::Plugin* p, clap::Id id, double* value) {
    return self(p).paramValue(id, value);
}
CLAP_ENTRY_ALIGN bool CLAPCALL paramToText(const clap::Plugin* p, clap::Id id, double value,
                                           char* text, std::uint32_t capacity) {
    return self(p).valueToText(id, value, text, capacity);
}
CLAP_ENTRY_ALIGN bool CLAPCALL paramFromText(const clap::Plugin* p, clap::Id id, const char* text,
                                             double* value) {
    return self(p).textToValue(id, text, value);
}
CLAP_ENTRY_ALIGN void CLAPCALL paramFlush(const clap::Plugin* p, const clap::InputEvents* in,
                                          const clap::OutputEvents* out) {
    self(p).flush(in, out);
}
const clap::PluginParams kParams{paramCount,  paramInfo,     paramValue,
                                 paramToText, paramFromText, paramFlush};

// --- state, latency, tail, render --------------------------------------------------------------
CLAP_ENTRY_ALIGN bool CLAPCALL stateSave(const clap::Plugin* p, const clap::OutputStream* s) {
    try {
        return self(p).saveState(s);
    } catch (...) {
        return false;
    }
}
CLAP_ENTRY_ALIGN bool CLAPCALL stateLoad(const clap::Plugin* p, const clap::InputStream* s) {
    try {
        return self(p).loadState(s);
    } catch (...) {
        return false;
    }
}
const clap::PluginState kState{stateSave, stateLoad};

CLAP_ENTRY_ALIGN std::uint32_t CLAPCALL latencyGet(const clap::Plugin* p) {
    return self(p).latency();
}
const clap::PluginLatency kLatency{latencyGet};
CLAP_ENTRY_ALIGN std::uint32_t CLAPCALL tailGet(const clap::Plugin* p) {
    return self(p).tail();
}
const clap::PluginTail kTail{tailGet};

CLAP_ENTRY_ALIGN bool CLAPCALL renderHardRealtime(const clap::Plugin*) {
    return false;
}
CLAP_ENTRY_ALIGN bool CLAPCALL renderSet(const clap::Plugin* p, std::int32_t mode) {
    return self(p).setRenderMode(mode);
}
const clap::PluginRender kRender{renderHardRealtime, renderSet};

// --- gui, timer and descriptor support ----------------------------------------------------------
CLAP_ENTRY_ALIGN bool CLAPCALL guiApiSupported(const clap::Plugin* p, const char* api,
                                               bool floating) {
    return self(p).guiApiSupported(api, floating);
}
CLAP_ENTRY_ALIGN bool CLAPCALL guiPreferredApi(const clap::Plugin*, const char** api,
                                               bool* floating) {
    if (api == nullptr || floating == nullptr) {
        return false;
    }
#if defined(_WIN32)
    *api = clap::kWindowApiWin32;
#else
    *api = clap::kWindowApiX11;
#endif
    *floating = false;
    return true;
}
CLAP_ENTRY_ALIGN bool CLAPCALL guiCreate(const clap::Plugin* p, const char* api, bool floating) {
    try {
        return self(p).guiCreate(api, floating);
    } catch (...) {
        return false;
    }
}
CLAP_ENTRY_ALIGN void CLAPCALL guiDestroy(const clap::Plugin* p) {
    self(p).guiDestroy();
}
CLAP_ENTRY_ALIGN bool CLAPCALL guiSetScale(const clap::Plugin*, double) {
    return false; // the artwork has one size
}
CLAP_ENTRY_ALIGN bool CLAPCALL guiGetSize(const clap::Plugin* p, std::uint32_t* w,
                                          std::uint32_t* h) {
    return self(p).guiSize(w, h);
}
CLAP_ENTRY_ALIGN bool CLAPCALL guiCanResize(const clap::Plugin*) {
    return false;
}
CLAP_ENTRY_ALIGN bool CLAPCALL guiResizeHints(const clap::Plugin*, clap::GuiResizeHints*) {
    return false;
}
CLAP_ENTRY_ALIGN bool CLAPCALL guiAdjustSize(const clap::Plugin* p, std::uint32_t* w,
                                             std::uint32_t* h) {
    return self(p).guiSize(w, h);
}
CLAP_ENTRY_ALIGN bool CLAPCALL guiSetSize(const clap::Plugin* p, std::uint32_t w, std::uint32_t h) {
    std::uint32_t fw = 0, fh = 0;
    return self(p).guiSize(&fw, &fh) && fw == w && fh == h;
}
CLAP_ENTRY_ALIGN bool CLAPCALL guiSetParent(const clap::Plugin* p, const clap::Window* window) {
    try {
        return self(p).guiSetParent(window);
    } catch (...) {
        return false;
    }
}
CLAP_ENTRY_ALIGN bool CLAPCALL guiSetTransient(const clap::Plugin*, const clap::Window*) {
    return false; // embedded only
}
CLAP_ENTRY_ALIGN void CLAPCALL guiSuggestTitle(const clap::Plugin*, const char*) {}
CLAP_ENTRY_ALIGN bool CLAPCALL guiShow(const clap::Plugin* p) {
    return self(p).guiShow();
}
CLAP_ENTRY_ALIGN bool CLAPCALL guiHide(const clap::Plugin* p) {
    return self(p).guiHide();
}
const clap::PluginGui kGui{guiApiSupported, guiPreferredApi, guiCreate,    guiDestroy,
                           guiSetScale,     guiGetSize,      guiCanResize, guiResizeHints,
                           guiAdjustSize,   guiSetSize,      guiSetParent, guiSetTransient,
                           guiSuggestTitle, guiShow,         guiHide};

CLAP_ENTRY_ALIGN void CLAPCALL onTimer(const clap::Plugin* p, clap::Id id) {
    self(p).onTimer(id);
}
const clap::PluginTimerSupport kTimer{onTimer};
CLAP_ENTRY_ALIGN void CLAPCALL onFd(const clap::Plugin* p, int fd, std::uint32_t flags) {
    self(p).onFd(fd, flags);
}
const clap::PluginPosixFdSupport kFd{onFd};

// --- descriptor and factory
// ------------------------------------------------------------------------
const char* const kFeatures[] = {"audio-effect", "pitch-shifter", "stereo", nullptr};
const clap::PluginDescriptor kDescriptor{clap::kVersion,
                                         "com.mernok.halvo",
                                         "Halvo",
                                         "mernok",
                                         "",
                                         "",
                                         "",
                                         "1.0.0",
                                         "Voice changer: pitch and formants apart, robot voice, "
                                         "MIDI keys",
                                         kFeatures};

// The settings file of the controller map: beside the module, named after it (Halvo.ini).
char settingsPath[4096] = {};

CLAP_ENTRY_ALIGN std::uint32_t CLAPCALL factoryCount(const clap::PluginFactory*) {
    return 1;
}
CLAP_ENTRY_ALIGN const clap::PluginDescriptor* CLAPCALL
factoryDescriptor(const clap::PluginFactory*, std::uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
CLAP_ENTRY_ALIGN const clap::Plugin* CLAPCALL factoryCreate(const clap::PluginFactory*,
                                                            const clap::Host* host,
                                                            const char* id) {
    if (host == nullptr || id == nullptr || std::strcmp(id, kDescriptor.id) != 0 ||
        !clap::isCompatible(host->clapVersion) || host->getExtension == nullptr) {
        return nullptr;
    }
    try {
        auto* instance = new HalvoClap(host, settingsPath[0] != 0 ? settingsPath : nullptr);
        return instance->record();
    } catch (...) {
        return nullptr;
    }
}
const clap::PluginFactory kFactory{factoryCount, factoryDescriptor, factoryCreate};

CLAP_ENTRY_ALIGN bool CLAPCALL entryInit(const char* path) {
    settingsPath[0] = 0;
    if (path != nullptr) {
        MidiCcMap::settingsPathFor(path, settingsPath, sizeof settingsPath);
    }
    return true;
}
CLAP_ENTRY_ALIGN void CLAPCALL entryDeinit() {}
CLAP_ENTRY_ALIGN const void* CLAPCALL entryFactory(const char* id) {
    return id != nullptr && std::strcmp(id, clap::kPluginFactoryId) == 0 ? &kFactory : nullptr;
}

} // namespace

const void* HalvoClap::extension(const char* id) const {
    const std::string_view name(id);
    if (name == clap::kExtAudioPorts) {
        return &kAudioPorts;
    }
    if (name == clap::kExtNotePorts) {
        return &kNotePorts;
    }
    if (name == clap::kExtParams) {
        return &kParams;
    }
    if (name == clap::kExtState) {
        return &kState;
    }
    if (name == clap::kExtLatency) {
        return &kLatency;
    }
    if (name == clap::kExtTail) {
        return &kTail;
    }
    if (name == clap::kExtRender) {
        return &kRender;
    }
    if (name == clap::kExtGui) {
        return &kGui;
    }
    if (name == clap::kExtTimerSupport) {
        return &kTimer;
    }
#if !defined(_WIN32)
    if (name == clap::kExtPosixFdSupport) {
        return &kFd;
    }
#endif
    return nullptr;
}

void HalvoClap::wire() {
    plugin = clap::Plugin{&kDescriptor,
                          this,
                          clapfmt::init,
                          clapfmt::destroy,
                          clapfmt::activate,
                          clapfmt::deactivate,
                          clapfmt::startProcessing,
                          clapfmt::stopProcessing,
                          clapfmt::reset,
                          clapfmt::process,
                          clapfmt::getExtension,
                          clapfmt::onMainThread};
}

} // namespace halvo::clapfmt

CLAP_ENTRY_EXPORT const halvo::clap::PluginEntry clap_entry{
    halvo::clap::kVersion, halvo::clapfmt::entryInit, halvo::clapfmt::entryDeinit,
    halvo::clapfmt::entryFactory};
