#include "VstHost.h"
#include "SharedLibrary.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace halvo::host {

namespace {

// During creation the plug-in may call back before the host knows its record; the state
// being created is kept here for that moment.
thread_local HostState* creatingState = nullptr;

VstIntPtr VSTCALLBACK hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                   VstIntPtr value, void* ptr, float opt) {
    HostState* state = nullptr;
    if (effect != nullptr && effect->resvd1 != 0) {
        state = reinterpret_cast<HostState*>(effect->resvd1);
    } else {
        state = creatingState;
    }
    if (state == nullptr) {
        return opcode == audioMasterVersion ? 2400 : 0;
    }
    return state->handle(effect, opcode, index, value, ptr, opt);
}

} // namespace

PluginLibrary::~PluginLibrary() {
    closeLibrary(handle);
}

std::unique_ptr<PluginLibrary> PluginLibrary::load(const std::string& path, std::string& error) {
    std::unique_ptr<PluginLibrary> library(new PluginLibrary());
    library->filePath = path;
    library->handle = openLibrary(path, error);
    if (library->handle == nullptr) {
        return nullptr;
    }
    void* symbol = librarySymbol(library->handle, "VSTPluginMain");
    if (symbol == nullptr) {
        symbol = librarySymbol(library->handle, "main");
    }
    if (symbol == nullptr) {
        error = path + " is not a VST 2.4 plug-in: it exports neither VSTPluginMain nor main";
        return nullptr;
    }
    library->entryPoint = reinterpret_cast<Entry>(symbol);
    return library;
}

bool PluginLibrary::exportsSymbol(const char* name) const {
    return librarySymbol(handle, name) != nullptr;
}

VstIntPtr HostState::handle(AEffect* /*effect*/, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                            void* /*ptr*/, float opt) {
    const std::int64_t n = total.fetch_add(1);
    log[static_cast<size_t>(n % kLogSize)] = HostCall{opcode, index, value, opt};
    if (opcode >= 0 && opcode < static_cast<VstInt32>(perOpcode.size())) {
        perOpcode[static_cast<size_t>(opcode)].fetch_add(1);
    }
    switch (opcode) {
    case audioMasterVersion:
        return versionAnswer;
    case audioMasterGetTime:
        if (!answerTime) {
            return 0;
        }
        timeInfo.sampleRate = sampleRate;
        timeInfo.tempo = 120.0;
        timeInfo.timeSigNumerator = 4;
        timeInfo.timeSigDenominator = 4;
        timeInfo.flags = kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid;
        return reinterpret_cast<VstIntPtr>(&timeInfo);
    case audioMasterGetSampleRate:
        return static_cast<VstIntPtr>(sampleRate);
    case audioMasterGetBlockSize:
        return blockSize;
    case audioMasterWantMidi:
    case audioMasterAutomate:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
    case audioMasterIdle:
        return 1;
    default:
        return 0;
    }
}

std::int64_t HostState::countOf(VstInt32 opcode) const {
    if (opcode < 0 || opcode >= static_cast<VstInt32>(perOpcode.size())) {
        return 0;
    }
    return perOpcode[static_cast<size_t>(opcode)].load();
}

std::vector<HostCall> HostState::calls() const {
    const std::int64_t n = total.load();
    const std::int64_t first = n > kLogSize ? n - kLogSize : 0;
    std::vector<HostCall> out;
    for (std::int64_t i = first; i < n; ++i) {
        out.push_back(log[static_cast<size_t>(i % kLogSize)]);
    }
    return out;
}

std::vector<HostCall> HostState::callsOf(VstInt32 opcode) const {
    std::vector<HostCall> out;
    for (const HostCall& c : calls()) {
        if (c.opcode == opcode) {
            out.push_back(c);
        }
    }
    return out;
}

void HostState::clearLog() {
    total = 0;
    for (auto& c : perOpcode) {
        c = 0;
    }
}

std::unique_ptr<PluginInstance> PluginInstance::create(const PluginLibrary& library,
                                                       std::shared_ptr<HostState> state,
                                                       std::string& error) {
    std::unique_ptr<PluginInstance> instance(new PluginInstance());
    instance->state = std::move(state);
    creatingState = instance->state.get();
    AEffect* effect = library.entry()(hostCallback);
    creatingState = nullptr;
    if (effect == nullptr) {
        error = "the plug-in's entry created no instance";
        return nullptr;
    }
    if (effect->magic != kEffectMagic) {
        error = library.path() + " is not a VST 2.4 effect (bad magic)";
        return nullptr;
    }
    if (effect->dispatcher == nullptr) {
        error = library.path() + " is not a VST 2.4 effect (it has no dispatcher)";
        return nullptr;
    }
    effect->resvd1 = reinterpret_cast<VstIntPtr>(instance->state.get());
    instance->aeffect = effect;
    return instance;
}

PluginInstance::~PluginInstance() {
    close();
}

void PluginInstance::close() {
    if (aeffect != nullptr) {
        aeffect->dispatcher(aeffect, effClose, 0, 0, nullptr, 0.0f);
        aeffect = nullptr;
    }
}

VstIntPtr PluginInstance::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt) const {
    return aeffect->dispatcher(aeffect, opcode, index, value, ptr, opt);
}

void PluginInstance::setParameter(VstInt32 index, float value) const {
    aeffect->setParameter(aeffect, index, value);
}

float PluginInstance::getParameter(VstInt32 index) const {
    return aeffect->getParameter(aeffect, index);
}

void PluginInstance::processReplacing(float** inputs, float** outputs, VstInt32 frames) const {
    aeffect->processReplacing(aeffect, inputs, outputs, frames);
}

void PluginInstance::start(float sampleRate, VstInt32 blockSize) {
    state->sampleRate = sampleRate;
    state->blockSize = blockSize;
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(effSetBlockSize, 0, blockSize);
    dispatch(effMainsChanged, 0, 1);
}

void PluginInstance::stop() {
    dispatch(effMainsChanged, 0, 0);
}

std::string PluginInstance::getString(VstInt32 opcode, VstInt32 index, size_t bufferSize) const {
    std::vector<char> buffer(bufferSize + 1, 0);
    dispatch(opcode, index, 0, buffer.data());
    buffer[bufferSize] = 0;
    return std::string(buffer.data());
}

VstInt32 PluginInstance::sendMidi(const std::vector<std::array<unsigned char, 3>>& messages,
                                  const std::vector<VstInt32>& deltaFrames) const {
    std::vector<VstMidiEvent> events(messages.size());
    std::vector<char> list(sizeof(VstEvents) + messages.size() * sizeof(VstEvent*));
    auto* header = reinterpret_cast<VstEvents*>(list.data());
    header->numEvents = static_cast<VstInt32>(messages.size());
    header->reserved = 0;
    VstEvent** slots = header->events; // the list really holds numEvents entries
    for (size_t i = 0; i < messages.size(); ++i) {
        VstMidiEvent& e = events[i];
        std::memset(&e, 0, sizeof e);
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = i < deltaFrames.size() ? deltaFrames[i] : 0;
        for (int b = 0; b < 3; ++b) {
            e.midiData[b] = static_cast<char>(messages[i][static_cast<size_t>(b)]);
        }
        slots[i] = reinterpret_cast<VstEvent*>(&e);
    }
    return static_cast<VstInt32>(dispatch(effProcessEvents, 0, 0, header));
}

} // namespace halvo::host
