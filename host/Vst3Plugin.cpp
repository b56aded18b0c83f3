// Loading and driving a VST 3 module as a workstation does.
#include "host/Vst3Plugin.h"

#include "host/FormatLoaders.h"

#include "platform/vst3/Vst3Strings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace halvo::host {

using namespace halvo::vst3;

namespace {

std::string utf8(const char16* text, std::size_t units) {
    char buffer[512];
    toUtf8(text, units, buffer, sizeof buffer);
    return buffer;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

template <class Interface> Interface* ask(FUnknown* object) {
    void* out = nullptr;
    if (object == nullptr || object->queryInterface(Interface::iid.bytes, &out) != kResultOk) {
        return nullptr;
    }
    return static_cast<Interface*>(out);
}

template <class Interface> void drop(Interface*& object) {
    if (object != nullptr) {
        object->release();
        object = nullptr;
    }
}

} // namespace

const char* vst3ArchitectureFolder() {
#if defined(_WIN32) && defined(_WIN64)
    return "x86_64-win";
#elif defined(_WIN32)
    return "x86-win";
#elif defined(__x86_64__)
    return "x86_64-linux";
#elif defined(__i386__)
    return "i386-linux";
#elif defined(__aarch64__)
    return "aarch64-linux";
#else
    return "unknown-linux";
#endif
}

std::string vst3BinaryPath(const std::string& bundle) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path path(bundle);
    if (!fs::is_directory(path, ec)) {
        return fs::exists(path, ec) ? bundle : std::string();
    }
    // The binary carries the bundle's name; a bundle whose binary was renamed still loads
    // when its folder holds exactly one.
    const fs::path folder = path / "Contents" / vst3ArchitectureFolder();
#if defined(_WIN32)
    const char* extension = ".vst3";
#else
    const char* extension = ".so";
#endif
    fs::path named = folder / (path.stem().string() + extension);
    if (fs::is_regular_file(named, ec)) {
        return named.string();
    }
    std::string only;
    int found = 0;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() == extension) {
            only = entry.path().string();
            ++found;
        }
    }
    return found == 1 ? only : std::string();
}

// A loaded module: its library, entry calls and factory. Shared by the instances made of it,
// kept loaded by one table per process, as hosts keep a module until they are done with it.
class Vst3Module {
public:
    static std::shared_ptr<Vst3Module> load(const std::string& binary, std::string& error) {
        static std::mutex mutex;
        static std::map<std::string, std::weak_ptr<Vst3Module>> loaded;
        std::lock_guard<std::mutex> lock(mutex);
        if (auto existing = loaded[binary].lock()) {
            return existing;
        }
        std::shared_ptr<Vst3Module> module(new Vst3Module());
        if (!module->open(binary, error)) {
            return nullptr;
        }
        loaded[binary] = module;
        return module;
    }

    ~Vst3Module() {
        drop(factory);
        if (handle == nullptr) {
            return;
        }
#if defined(_WIN32)
        if (exitProc != nullptr) {
            exitProc();
        }
        if (std::getenv("HALVO_HOST_KEEP_LOADED") == nullptr) {
            FreeLibrary(static_cast<HMODULE>(handle));
        }
#else
        if (exitProc != nullptr) {
            exitProc();
        }
        if (std::getenv("HALVO_HOST_KEEP_LOADED") == nullptr) {
            dlclose(handle);
        }
#endif
    }

    IPluginFactory* factory = nullptr;

private:
    bool open(const std::string& binary, std::string& error) {
#if defined(_WIN32)
        handle = LoadLibraryA(binary.c_str());
        if (handle == nullptr) {
            error = "cannot load " + binary + " (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
        auto symbol = [this](const char* name) {
            return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
        };
        auto* init = reinterpret_cast<InitDllProc>(symbol("InitDll"));
        exitProc = reinterpret_cast<ExitDllProc>(symbol("ExitDll"));
        if (init != nullptr && !init()) {
            error = binary + ": InitDll failed";
            exitProc = nullptr;
            return false;
        }
#else
        handle = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = dlerror();
            error = "cannot load " + binary + ": " + (reason != nullptr ? reason : "unknown");
            return false;
        }
        auto symbol = [this](const char* name) { return dlsym(handle, name); };
        auto* entry = reinterpret_cast<ModuleEntryProc>(symbol("ModuleEntry"));
        exitProc = reinterpret_cast<ModuleExitProc>(symbol("ModuleExit"));
        if (entry == nullptr || exitProc == nullptr) {
            error = binary + " is not a VST 3 module: it lacks ModuleEntry or ModuleExit";
            exitProc = nullptr;
            return false;
        }
        if (!entry(handle)) {
            error = binary + ": ModuleEntry failed";
            exitProc = nullptr;
            return false;
        }
#endif
        auto* get = reinterpret_cast<GetFactoryProc>(symbol("GetPluginFactory"));
        if (get == nullptr) {
            error = binary + " is not a VST 3 module: it exports no GetPluginFactory";
            return false;
        }
        factory = get();
        if (factory == nullptr) {
            error = binary + ": GetPluginFactory gave no factory";
            return false;
        }
        // The factory may keep the context until it goes: it lives as long as the module.
        if (auto* factory3 = ask<IPluginFactory3>(factory)) {
            factory3->setHostContext(&context);
            factory3->release();
        }
        return true;
    }

public:
    // The host's context for everything made of this module.
    vst3::HostApplication context;

private:
    void* handle = nullptr;
#if defined(_WIN32)
    ExitDllProc exitProc = nullptr;
#else
    ModuleExitProc exitProc = nullptr;
#endif
};

std::unique_ptr<Plugin> openVst3Plugin(const std::string& path, std::string& error) {
    return Vst3Plugin::open(path, error);
}

std::unique_ptr<Vst3Plugin> Vst3Plugin::open(const std::string& path, std::string& error) {
    std::unique_ptr<Vst3Plugin> plugin(new Vst3Plugin());
    if (!plugin->create(path, error)) {
        return nullptr;
    }
    return plugin;
}

bool Vst3Plugin::create(const std::string& path, std::string& error) {
    const std::string binary = vst3BinaryPath(path);
    if (binary.empty()) {
        error = path + " holds no VST 3 module for " + vst3ArchitectureFolder();
        return false;
    }
    module = Vst3Module::load(binary, error);
    if (!module) {
        return false;
    }
    IPluginFactory* factory = module->factory;
    PClassInfo info{};
    const int32 classes = factory->countClasses();
    int32 chosen = -1;
    for (int32 i = 0; i < classes && chosen < 0; ++i) {
        if (factory->getClassInfo(i, &info) == kResultOk &&
            std::strncmp(info.category, kVstAudioEffectClass, sizeof info.category) == 0) {
            chosen = i;
        }
    }
    if (chosen < 0) {
        error = path + " has no audio effect class";
        return false;
    }
    name.assign(info.name, strnlen(info.name, sizeof info.name));
    char hex[33];
    uidToHex(info.cid, hex);
    cidHex = hex;
    PFactoryInfo factoryInfo{};
    if (factory->getFactoryInfo(&factoryInfo) == kResultOk) {
        vendor.assign(factoryInfo.vendor, strnlen(factoryInfo.vendor, sizeof factoryInfo.vendor));
    }

    void* object = nullptr;
    if (factory->createInstance(info.cid, IComponent::iid.bytes, &object) != kResultOk ||
        object == nullptr) {
        error = path + ": the factory made no component of " + name;
        return false;
    }
    comp = static_cast<IComponent*>(object);
    if (comp->initialize(&module->context) != kResultOk) {
        error = path + ": the component of " + name + " refused to initialise";
        comp->release();
        comp = nullptr;
        return false;
    }
    proc = ask<IAudioProcessor>(comp);
    if (proc == nullptr) {
        error = path + ": the component of " + name + " is no audio processor";
        return false;
    }
    ctrl = ask<IEditController>(comp);
    sameObject = ctrl != nullptr;
    if (ctrl == nullptr) {
        char controllerId[16] = {};
        object = nullptr;
        if (comp->getControllerClassId(controllerId) == kResultOk &&
            factory->createInstance(controllerId, IEditController::iid.bytes, &object) ==
                kResultOk &&
            object != nullptr) {
            ctrl = static_cast<IEditController*>(object);
            if (ctrl->initialize(&module->context) != kResultOk) {
                ctrl->release();
                ctrl = nullptr;
            }
        }
    }
    if (ctrl == nullptr) {
        error = path + ": " + name + " has no edit controller";
        return false;
    }
    if (!sameObject) {
        compPoint = ask<IConnectionPoint>(comp);
        ctrlPoint = ask<IConnectionPoint>(ctrl);
        if (compPoint != nullptr && ctrlPoint != nullptr) {
            compPoint->connect(ctrlPoint);
            ctrlPoint->connect(compPoint);
        } else {
            drop(compPoint);
            drop(ctrlPoint);
        }
    }
    ctrl->setComponentHandler(&componentHandler);
    if (!sameObject) {
        vst3::MemoryStream stream;
        if (comp->getState(&stream) == kResultOk) {
            stream.cursor = 0;
            ctrl->setComponentState(&stream);
        }
    }
    midi = ask<IMidiMapping>(ctrl);
    units = ask<IUnitInfo>(ctrl);
    readParameters();
    return true;
}

void Vst3Plugin::readParameters() {
    params.clear();
    shown.clear();
    programParam = -1;
    const int32 count = std::max<int32>(ctrl->getParameterCount(), 0);
    for (int32 i = 0; i < count; ++i) {
        vst3::ParameterInfo info{};
        if (ctrl->getParameterInfo(i, info) != kResultOk) {
            continue;
        }
        Param p;
        p.id = info.id;
        p.title = utf8(info.title, 128);
        p.units = utf8(info.units, 128);
        p.stepCount = info.stepCount;
        p.defaultValue = info.defaultNormalizedValue;
        p.flags = info.flags;
        if ((info.flags & vst3::ParameterInfo::kIsProgramChange) != 0 && programParam < 0) {
            programParam = static_cast<std::int32_t>(params.size());
        }
        // Hidden ones and read-only ones (meters the module writes) are not for the user.
        if ((info.flags & (vst3::ParameterInfo::kIsHidden | vst3::ParameterInfo::kIsReadOnly)) ==
            0) {
            shown.push_back(static_cast<std::int32_t>(params.size()));
        }
        params.push_back(std::move(p));
    }
    pendingValue.reset(new std::atomic<float>[params.size() + 1]);
    pending.reset(new std::atomic<bool>[params.size() + 1]);
    for (std::size_t i = 0; i <= params.size(); ++i) {
        pendingValue[i].store(0.0f);
        pending[i].store(false);
    }
    // A workstation asks the mapping once and keeps the answers (channel 0 stands for all).
    mapping.assign(130, -1);
    for (int c = 0; midi != nullptr && c < 130; ++c) {
        ParamID id = 0;
        if (midi->getMidiControllerAssignment(0, 0, static_cast<CtrlNumber>(c), id) == kResultOk) {
            mapping[static_cast<std::size_t>(c)] = id;
        }
    }
}

Vst3Plugin::~Vst3Plugin() {
    if (running) {
        stop();
    }
    if (ctrl != nullptr) {
        ctrl->setComponentHandler(nullptr);
    }
    if (compPoint != nullptr && ctrlPoint != nullptr) {
        compPoint->disconnect(ctrlPoint);
        ctrlPoint->disconnect(compPoint);
    }
    drop(compPoint);
    drop(ctrlPoint);
    drop(midi);
    drop(units);
    if (ctrl != nullptr && !sameObject) {
        ctrl->terminate();
    }
    drop(ctrl);
    drop(proc);
    if (comp != nullptr) {
        comp->terminate();
    }
    drop(comp);
}

bool Vst3Plugin::start(double sampleRate, std::int32_t maxBlock, std::string& error) {
    if (running) {
        stop();
    }
    rate = sampleRate;
    inputBuses = std::max<int32>(comp->getBusCount(kAudio, kInput), 0);
    outputBuses = std::max<int32>(comp->getBusCount(kAudio, kOutput), 0);
    if (outputBuses == 0) {
        error = name + " has no audio output";
        return false;
    }
    // Main buses stereo, others as they are and off; the first event input on.
    std::vector<SpeakerArrangement> ins(static_cast<std::size_t>(inputBuses), kArrStereo);
    std::vector<SpeakerArrangement> outs(static_cast<std::size_t>(outputBuses), kArrStereo);
    for (int32 i = 1; i < inputBuses; ++i) {
        proc->getBusArrangement(kInput, i, ins[static_cast<std::size_t>(i)]);
    }
    for (int32 i = 1; i < outputBuses; ++i) {
        proc->getBusArrangement(kOutput, i, outs[static_cast<std::size_t>(i)]);
    }
    if (proc->setBusArrangements(ins.data(), inputBuses, outs.data(), outputBuses) != kResultOk) {
        // A mono plug-in: take what it has, feed it the left channel and copy its output.
        for (int32 i = 0; i < inputBuses; ++i) {
            proc->getBusArrangement(kInput, i, ins[static_cast<std::size_t>(i)]);
        }
        for (int32 i = 0; i < outputBuses; ++i) {
            proc->getBusArrangement(kOutput, i, outs[static_cast<std::size_t>(i)]);
        }
        if (proc->setBusArrangements(ins.data(), inputBuses, outs.data(), outputBuses) !=
            kResultOk) {
            error = name + " refuses stereo buses and its own";
            return false;
        }
    }
    // Buses beyond the main ones get a shared scratch channel.
    busBuffers.assign(static_cast<std::size_t>(inputBuses + outputBuses), AudioBusBuffers{});
    scratch.assign(static_cast<std::size_t>(std::max<std::int32_t>(maxBlock, 1)), 0.0f);
    scratchPointers.assign(64, scratch.data());
    for (int32 i = 0; i < inputBuses + outputBuses; ++i) {
        const SpeakerArrangement arrangement = i < inputBuses
                                                   ? ins[static_cast<std::size_t>(i)]
                                                   : outs[static_cast<std::size_t>(i - inputBuses)];
        int32 channels = 0;
        for (SpeakerArrangement bits = arrangement; bits != 0; bits &= bits - 1) {
            ++channels;
        }
        AudioBusBuffers& bus = busBuffers[static_cast<std::size_t>(i)];
        bus.numChannels = std::min<int32>(channels, i == 0 || i == inputBuses ? 2 : 64);
        bus.channelBuffers32 = scratchPointers.data();
    }
    for (int32 i = 0; i < inputBuses; ++i) {
        comp->activateBus(kAudio, kInput, i, i == 0);
    }
    for (int32 i = 0; i < outputBuses; ++i) {
        comp->activateBus(kAudio, kOutput, i, i == 0);
    }
    if (comp->getBusCount(kEvent, kInput) > 0) {
        comp->activateBus(kEvent, kInput, 0, 1);
    }
    ProcessSetup setup{kRealtime, kSample32, maxBlock, sampleRate};
    if (proc->canProcessSampleSize(kSample32) != kResultOk) {
        error = name + " cannot process 32-bit samples";
        return false;
    }
    if (proc->setupProcessing(setup) != kResultOk) {
        error = name + " refuses the processing set-up";
        return false;
    }
    if (comp->setActive(1) != kResultOk) {
        error = name + " refuses to become active";
        return false;
    }
    proc->setProcessing(1);
    running = true;
    framesDone = 0;
    return true;
}

void Vst3Plugin::stop() {
    if (!running) {
        return;
    }
    proc->setProcessing(0);
    comp->setActive(0);
    running = false;
}

std::int32_t Vst3Plugin::latency() {
    return static_cast<std::int32_t>(proc->getLatencySamples());
}

std::int32_t Vst3Plugin::parameterCount() {
    return static_cast<std::int32_t>(shown.size());
}

ParameterInfo Vst3Plugin::parameterInfo(std::int32_t index) {
    ParameterInfo info;
    if (index >= 0 && index < parameterCount()) {
        const Param& p = params[static_cast<std::size_t>(shown[static_cast<std::size_t>(index)])];
        info.name = p.title;
        info.defaultValue = static_cast<float>(p.defaultValue);
        info.steps = p.stepCount > 0 ? p.stepCount + 1 : 0;
    }
    return info;
}

std::int32_t Vst3Plugin::findParameter(std::string_view wanted) {
    const std::string key = lower(wanted);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (lower(params[static_cast<std::size_t>(shown[i])].title) == key) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

float Vst3Plugin::getParameter(std::int32_t index) {
    if (index < 0 || index >= parameterCount()) {
        return 0.0f;
    }
    const Param& p = params[static_cast<std::size_t>(shown[static_cast<std::size_t>(index)])];
    return static_cast<float>(ctrl->getParamNormalized(p.id));
}

void Vst3Plugin::setParameter(std::int32_t index, float value) {
    if (index < 0 || index >= parameterCount()) {
        return;
    }
    const auto slot = static_cast<std::size_t>(shown[static_cast<std::size_t>(index)]);
    ctrl->setParamNormalized(params[slot].id, value);
    pendingValue[slot].store(value);
    pending[slot].store(true);
}

void Vst3Plugin::queueChange(ParamID id, std::int32_t offset, double value) {
    inChanges.add(id, offset, value);
}

std::int64_t Vst3Plugin::midiMapping(int controller) const {
    return controller >= 0 && controller < static_cast<int>(mapping.size())
               ? mapping[static_cast<std::size_t>(controller)]
               : -1;
}

std::int32_t Vst3Plugin::programCount() {
    if (units != nullptr && units->getProgramListCount() > 0) {
        ProgramListInfo info{};
        if (units->getProgramListInfo(0, info) == kResultOk) {
            return info.programCount;
        }
    }
    return 0;
}

std::string Vst3Plugin::programName(std::int32_t index) {
    ProgramListInfo info{};
    if (units == nullptr || units->getProgramListInfo(0, info) != kResultOk) {
        return {};
    }
    String128 text{};
    if (units->getProgramName(info.id, index, text) != kResultOk) {
        return {};
    }
    return utf8(text, 128);
}

bool Vst3Plugin::setProgram(std::int32_t index) {
    const std::int32_t count = programCount();
    if (programParam < 0 || index < 0 || index >= count) {
        return false;
    }
    const auto slot = static_cast<std::size_t>(programParam);
    const float value = count > 1 ? static_cast<float>(index) / static_cast<float>(count - 1) : 0;
    ctrl->setParamNormalized(params[slot].id, value);
    pendingValue[slot].store(value);
    pending[slot].store(true);
    return true;
}

std::int32_t Vst3Plugin::currentProgram() {
    const std::int32_t count = programCount();
    if (programParam < 0 || count <= 0) {
        return -1;
    }
    const double value =
        ctrl->getParamNormalized(params[static_cast<std::size_t>(programParam)].id);
    return static_cast<std::int32_t>(std::lround(value * (count - 1)));
}

std::vector<unsigned char> Vst3Plugin::saveState() {
    vst3::MemoryStream stream;
    if (comp->getState(&stream) != kResultOk) {
        return {};
    }
    return stream.data;
}

bool Vst3Plugin::loadState(const std::vector<unsigned char>& state) {
    vst3::MemoryStream stream(state);
    if (comp->setState(&stream) != kResultOk) {
        return false;
    }
    stream.cursor = 0;
    ctrl->setComponentState(&stream);
    // Changes queued before the load are older than the state: they must not undo it.
    for (std::size_t i = 0; i <= params.size(); ++i) {
        pending[i].store(false);
    }
    return true;
}

void Vst3Plugin::process(const float* const* inputs, float* const* outputs, std::int32_t frames,
                         const MidiMessage* midiMessages, std::int32_t midiCount) {
    // A module never sees more frames than it was set up for: a longer block goes in pieces,
    // each with its messages.
    const auto limit = static_cast<std::int32_t>(scratch.size());
    if (frames > limit && limit > 0) {
        std::int32_t m = 0;
        for (std::int32_t at = 0; at < frames; at += limit) {
            const std::int32_t n = std::min(limit, frames - at);
            const float* in[2] = {inputs[0] + at, inputs[1] + at};
            float* out[2] = {outputs[0] + at, outputs[1] + at};
            std::int32_t first = m;
            while (m < midiCount && midiMessages[m].frame < at + n) {
                ++m;
            }
            // The messages keep their order; their frames count from the piece's start.
            std::array<MidiMessage, 256> piece{};
            std::int32_t count = 0;
            for (; first < m; ++first) {
                if (count < static_cast<std::int32_t>(piece.size())) {
                    piece[static_cast<std::size_t>(count)] = midiMessages[first];
                    piece[static_cast<std::size_t>(count)].frame =
                        std::max(midiMessages[first].frame - at, 0);
                    ++count;
                }
            }
            process(in, out, n, piece.data(), count);
        }
        return;
    }
    // Values left by setParameter come first, at frame 0.
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (pending[i].exchange(false)) {
            inChanges.add(params[i].id, 0, pendingValue[i].load());
        }
    }
    inEvents.clear();
    for (std::int32_t m = 0; m < midiCount; ++m) {
        const MidiMessage& message = midiMessages[m];
        const int status = message.bytes[0] & 0xF0;
        const auto channel = static_cast<int16>(message.bytes[0] & 0x0F);
        const int d1 = message.bytes[1] & 0x7F;
        const int d2 = message.bytes[2] & 0x7F;
        Event e{};
        e.sampleOffset = message.frame;
        if (status == 0x90 && d2 != 0) {
            e.type = Event::kNoteOnEvent;
            e.noteOn = {channel, static_cast<int16>(d1), 0.0f, static_cast<float>(d2) / 127.0f, 0,
                        -1};
            inEvents.addEvent(e);
        } else if (status == 0x80 || status == 0x90) {
            e.type = Event::kNoteOffEvent;
            e.noteOff = {channel, static_cast<int16>(d1), static_cast<float>(d2) / 127.0f, -1,
                         0.0f};
            inEvents.addEvent(e);
        } else if (status == 0xA0) {
            e.type = Event::kPolyPressureEvent;
            e.polyPressure = {channel, static_cast<int16>(d1), static_cast<float>(d2) / 127.0f, -1};
            inEvents.addEvent(e);
        } else if (status == 0xB0 || status == 0xD0 || status == 0xE0) {
            const int controller = status == 0xB0 ? d1 : status == 0xD0 ? kAfterTouch : kPitchBend;
            const std::int64_t id = midiMapping(controller);
            if (id >= 0) {
                const double value = status == 0xE0 ? static_cast<double>(d1 | (d2 << 7)) / 16383.0
                                     : status == 0xD0 ? static_cast<double>(d1) / 127.0
                                                      : static_cast<double>(d2) / 127.0;
                inChanges.add(static_cast<ParamID>(id), message.frame, value);
            }
        }
    }

    // The main buses carry the caller's channels; any others get silence (in) or a place to
    // write (out), as a workstation gives buses nothing is connected to.
    AudioBusBuffers* in = busBuffers.data();
    AudioBusBuffers* out = busBuffers.data() + inputBuses;
    if (inputBuses > 0) {
        in[0].channelBuffers32 = const_cast<float**>(inputs);
    }
    out[0].channelBuffers32 = const_cast<float**>(outputs);
    std::fill(scratch.begin(), scratch.end(), 0.0f);
    outChanges.clear();
    outEvents.clear();
    context.state = ProcessContext::kContTimeValid;
    context.sampleRate = rate;
    context.projectTimeSamples = framesDone;
    context.continousTimeSamples = framesDone;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;

    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = inputBuses;
    data.numOutputs = outputBuses;
    data.inputs = inputBuses > 0 ? in : nullptr;
    data.outputs = out;
    data.inputParameterChanges = &inChanges;
    data.outputParameterChanges = &outChanges;
    data.inputEvents = &inEvents;
    data.outputEvents = &outEvents;
    data.processContext = &context;
    proc->process(data);
    if (out[0].numChannels == 1 && frames > 0) {
        std::copy(outputs[0], outputs[0] + frames, outputs[1]);
    }
    framesDone += frames;
    inChanges.clear();
}

vst3::HostApplication& Vst3Plugin::application() {
    return module->context;
}

} // namespace halvo::host
