// The CLAP host: one plug-in instance with a main thread (its creator) and an audio thread of
// its own, the host's extensions, and host::Plugin over the CLAP calls. Host callbacks check
// the thread they arrive on; the host's own calls check the thread they are made from.
#include "ClapHost.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#if !defined(_WIN32)
#include <poll.h>
#endif

namespace halvo::host {

namespace {

// The instance whose block this thread is running, if any.
thread_local const ClapPlugin* tlsAudioOf = nullptr;

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// The host's side of the interface: every function checks its thread rule first.
struct ClapPluginAccess {
    static ClapPlugin& self(const clap::Host* host) {
        return *static_cast<ClapPlugin*>(host->hostData);
    }

    static const void* CLAPCALL getExtension(const clap::Host* host, const char* id);
    static void CLAPCALL requestRestart(const clap::Host* host) {
        self(host).counts.restart.fetch_add(1);
    }
    static void CLAPCALL requestProcess(const clap::Host* host) {
        self(host).counts.process.fetch_add(1);
    }
    static void CLAPCALL requestCallback(const clap::Host* host) {
        self(host).counts.callback.fetch_add(1);
    }

    static bool CLAPCALL isMainThread(const clap::Host* host) { return self(host).onMainThread(); }
    static bool CLAPCALL isAudioThread(const clap::Host* host) { return self(host).onAudio(); }

    static void CLAPCALL log(const clap::Host* host, std::int32_t severity, const char* message) {
        self(host).counts.logs.fetch_add(1);
        if (severity == clap::kLogHostMisbehaving) {
            self(host).noteViolation(std::string("the plug-in says the host misbehaves: ") +
                                     (message != nullptr ? message : ""));
        }
    }

    static void CLAPCALL paramsRescan(const clap::Host* host, std::uint32_t flags) {
        ClapPlugin& p = self(host);
        p.requireMain("params.rescan");
        p.counts.paramRescan.fetch_add(1);
        p.counts.paramRescanFlags.fetch_or(static_cast<int>(flags));
        if ((flags & clap::kParamRescanAll) != 0 && p.active()) {
            p.noteViolation("params.rescan(ALL) while the plug-in is active");
        }
    }
    static void CLAPCALL paramsClear(const clap::Host* host, clap::Id, std::uint32_t) {
        self(host).requireMain("params.clear");
    }
    static void CLAPCALL paramsRequestFlush(const clap::Host* host) {
        self(host).requireNotAudio("params.request_flush");
        self(host).counts.flush.fetch_add(1);
    }

    static void CLAPCALL markDirty(const clap::Host* host) {
        self(host).requireMain("state.mark_dirty");
        self(host).counts.markDirty.fetch_add(1);
    }
    static void CLAPCALL latencyChanged(const clap::Host* host) {
        ClapPlugin& p = self(host);
        p.requireMain("latency.changed");
        if (!p.activating) {
            p.noteViolation("latency.changed outside activate");
        }
        p.counts.latencyChanged.fetch_add(1);
    }
    static void CLAPCALL tailChanged(const clap::Host* host) {
        self(host).requireAudio("tail.changed");
        self(host).counts.tailChanged.fetch_add(1);
    }

    static void CLAPCALL guiResizeHintsChanged(const clap::Host*) {}
    static bool CLAPCALL guiRequestResize(const clap::Host* host, std::uint32_t, std::uint32_t) {
        self(host).counts.guiResize.fetch_add(1);
        return false; // the host's window keeps its size
    }
    static bool CLAPCALL guiRequestShow(const clap::Host*) { return true; }
    static bool CLAPCALL guiRequestHide(const clap::Host*) { return true; }
    static void CLAPCALL guiClosed(const clap::Host* host, bool) {
        self(host).counts.guiClosed.fetch_add(1);
    }

    static bool CLAPCALL registerTimer(const clap::Host* host, std::uint32_t periodMs,
                                       clap::Id* id) {
        ClapPlugin& p = self(host);
        if (!p.requireMain("timer-support.register_timer") || id == nullptr) {
            return false;
        }
        *id = p.nextTimerId++;
        p.timers.push_back(
            {*id, std::max<std::uint32_t>(periodMs, 1), std::chrono::steady_clock::now()});
        return true;
    }
    static bool CLAPCALL unregisterTimer(const clap::Host* host, clap::Id id) {
        ClapPlugin& p = self(host);
        if (!p.requireMain("timer-support.unregister_timer")) {
            return false;
        }
        const auto before = p.timers.size();
        std::erase_if(p.timers, [id](const ClapPlugin::Timer& t) { return t.id == id; });
        return p.timers.size() != before;
    }

    static bool CLAPCALL registerFd(const clap::Host* host, int fd, std::uint32_t flags) {
        ClapPlugin& p = self(host);
        if (!p.requireMain("posix-fd-support.register_fd") || fd < 0) {
            return false;
        }
        for (const auto& f : p.fds) {
            if (f.fd == fd) {
                return false;
            }
        }
        p.fds.push_back({fd, flags});
        return true;
    }
    static bool CLAPCALL modifyFd(const clap::Host* host, int fd, std::uint32_t flags) {
        ClapPlugin& p = self(host);
        if (!p.requireMain("posix-fd-support.modify_fd")) {
            return false;
        }
        for (auto& f : p.fds) {
            if (f.fd == fd) {
                f.flags = flags;
                return true;
            }
        }
        return false;
    }
    static bool CLAPCALL unregisterFd(const clap::Host* host, int fd) {
        ClapPlugin& p = self(host);
        if (!p.requireMain("posix-fd-support.unregister_fd")) {
            return false;
        }
        const auto before = p.fds.size();
        std::erase_if(p.fds, [fd](const ClapPlugin::Fd& f) { return f.fd == fd; });
        return p.fds.size() != before;
    }

    static bool CLAPCALL audioPortsRescanFlagSupported(const clap::Host* host, std::uint32_t) {
        self(host).requireMain("audio-ports.is_rescan_flag_supported");
        return false;
    }
    static void CLAPCALL audioPortsRescan(const clap::Host* host, std::uint32_t) {
        self(host).requireMain("audio-ports.rescan");
    }
    static std::uint32_t CLAPCALL notePortsDialects(const clap::Host* host) {
        self(host).requireMain("note-ports.supported_dialects");
        return clap::kNoteDialectClap | clap::kNoteDialectMidi;
    }
    static void CLAPCALL notePortsRescan(const clap::Host* host, std::uint32_t) {
        self(host).requireMain("note-ports.rescan");
    }

    // The block's event lists.
    static std::uint32_t CLAPCALL inSize(const clap::InputEvents* list) {
        auto& p = *static_cast<ClapPlugin*>(list->ctx);
        return static_cast<std::uint32_t>(p.eventList.size());
    }
    static const clap::EventHeader* CLAPCALL inGet(const clap::InputEvents* list,
                                                   std::uint32_t index) {
        auto& p = *static_cast<ClapPlugin*>(list->ctx);
        return index < p.eventList.size() ? p.eventList[index] : nullptr;
    }
    static bool CLAPCALL outPush(const clap::OutputEvents* list, const clap::EventHeader* e) {
        auto& p = *static_cast<ClapPlugin*>(list->ctx);
        if (e == nullptr || p.outCount >= ClapPlugin::kMaxOutputEvents) {
            return false;
        }
        ClapOutputEvent out;
        out.type = e->type;
        out.time = e->time;
        if (e->spaceId == clap::kCoreEventSpace) {
            if (e->type == clap::kEventParamValue && e->size >= sizeof(clap::EventParamValue)) {
                const auto* v = reinterpret_cast<const clap::EventParamValue*>(e);
                out.paramId = v->paramId;
                out.value = v->value;
            } else if ((e->type == clap::kEventParamGestureBegin ||
                        e->type == clap::kEventParamGestureEnd) &&
                       e->size >= sizeof(clap::EventParamGesture)) {
                out.paramId = reinterpret_cast<const clap::EventParamGesture*>(e)->paramId;
            }
        }
        p.outStore[p.outCount++] = out;
        return true;
    }

    static const clap::HostThreadCheck threadCheck;
    static const clap::HostLog logExt;
    static const clap::HostParams paramsExt;
    static const clap::HostState stateExt;
    static const clap::HostLatency latencyExt;
    static const clap::HostTail tailExt;
    static const clap::HostGui guiExt;
    static const clap::HostTimerSupport timerExt;
    static const clap::HostPosixFdSupport fdExt;
    static const clap::HostAudioPorts audioPortsExt;
    static const clap::HostNotePorts notePortsExt;
};

const clap::HostThreadCheck ClapPluginAccess::threadCheck{isMainThread, isAudioThread};
const clap::HostLog ClapPluginAccess::logExt{log};
const clap::HostParams ClapPluginAccess::paramsExt{paramsRescan, paramsClear, paramsRequestFlush};
const clap::HostState ClapPluginAccess::stateExt{markDirty};
const clap::HostLatency ClapPluginAccess::latencyExt{latencyChanged};
const clap::HostTail ClapPluginAccess::tailExt{tailChanged};
const clap::HostGui ClapPluginAccess::guiExt{guiResizeHintsChanged, guiRequestResize,
                                             guiRequestShow, guiRequestHide, guiClosed};
const clap::HostTimerSupport ClapPluginAccess::timerExt{registerTimer, unregisterTimer};
const clap::HostPosixFdSupport ClapPluginAccess::fdExt{registerFd, modifyFd, unregisterFd};
const clap::HostAudioPorts ClapPluginAccess::audioPortsExt{audioPortsRescanFlagSupported,
                                                           audioPortsRescan};
const clap::HostNotePorts ClapPluginAccess::notePortsExt{notePortsDialects, notePortsRescan};

const void* CLAPCALL ClapPluginAccess::getExtension(const clap::Host* host, const char* id) {
    if (id == nullptr) {
        return nullptr;
    }
    const ClapPlugin& p = self(host);
    const std::string_view name(id);
    const bool gui = p.options.offerGui;
    if (name == clap::kExtThreadCheck) {
        return p.options.offerThreadCheck ? &threadCheck : nullptr;
    }
    if (name == clap::kExtLog) {
        return &logExt;
    }
    if (name == clap::kExtParams) {
        return &paramsExt;
    }
    if (name == clap::kExtState) {
        return &stateExt;
    }
    if (name == clap::kExtLatency) {
        return &latencyExt;
    }
    if (name == clap::kExtTail) {
        return &tailExt;
    }
    if (name == clap::kExtAudioPorts) {
        return &audioPortsExt;
    }
    if (name == clap::kExtNotePorts) {
        return &notePortsExt;
    }
    if (gui && name == clap::kExtGui) {
        return &guiExt;
    }
    if (gui && name == clap::kExtTimerSupport) {
        return &timerExt;
    }
#if !defined(_WIN32)
    if (gui && name == clap::kExtPosixFdSupport) {
        return &fdExt;
    }
#endif
    return nullptr;
}

// --- creation and threads --------------------------------------------------------------------

std::unique_ptr<ClapPlugin> ClapPlugin::create(std::shared_ptr<ClapModule> module,
                                               const ClapHostOptions& options, std::string& error) {
    std::unique_ptr<ClapPlugin> p(new ClapPlugin());
    p->module = std::move(module);
    p->options = options;
    p->mainThread = std::this_thread::get_id();
    p->hostRecord = clap::Host{clap::kVersion,
                               p.get(),
                               "halvo-host",
                               "Halvo",
                               "",
                               "1.0",
                               ClapPluginAccess::getExtension,
                               ClapPluginAccess::requestRestart,
                               ClapPluginAccess::requestProcess,
                               ClapPluginAccess::requestCallback};
    p->inEvents = clap::InputEvents{p.get(), ClapPluginAccess::inSize, ClapPluginAccess::inGet};
    p->outEvents = clap::OutputEvents{p.get(), ClapPluginAccess::outPush};
    p->eventStore.resize(kMaxInputEvents);
    p->eventList.reserve(kMaxInputEvents);

    const ClapModule& m = *p->module;
    std::string id = options.pluginId;
    if (id.empty()) {
        const clap::PluginDescriptor* d = m.descriptor(0);
        if (d == nullptr || d->id == nullptr) {
            p->fail(error, m.path() + ": the factory's first plug-in has no descriptor");
            return nullptr;
        }
        id = d->id;
    }
    p->instance = m.factory()->createPlugin(m.factory(), &p->hostRecord, id.c_str());
    if (p->instance == nullptr) {
        p->fail(error, m.path() + ": the factory created no plug-in " + id);
        return nullptr;
    }
    if (!p->instance->init(p->instance)) {
        p->fail(error, m.path() + ": plug-in " + id + " failed to initialise");
        p->instance->destroy(p->instance);
        p->instance = nullptr;
        return nullptr;
    }
    p->paramsExt = p->extension<clap::PluginParams>(clap::kExtParams);
    p->stateExt = p->extension<clap::PluginState>(clap::kExtState);
    p->latencyExt = p->extension<clap::PluginLatency>(clap::kExtLatency);
    p->timerExt = p->extension<clap::PluginTimerSupport>(clap::kExtTimerSupport);
    p->fdExt = p->extension<clap::PluginPosixFdSupport>(clap::kExtPosixFdSupport);
    p->refreshParams();
    return p;
}

bool ClapPlugin::fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

ClapPlugin::~ClapPlugin() {
    if (instance != nullptr) {
        stop();
        if (isActive) {
            requireMain("deactivate");
            instance->deactivate(instance);
            isActive = false;
        }
        requireMain("destroy");
        instance->destroy(instance);
    }
    if (audioThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(jobMutex);
            quit = true;
        }
        jobReady.notify_all();
        audioThread.join();
    }
}

void ClapPlugin::audioLoop() {
    std::unique_lock<std::mutex> lock(jobMutex);
    audioThreadId = std::this_thread::get_id();
    jobDone.notify_all();
    for (;;) {
        jobReady.wait(lock, [this] { return quit || job != nullptr; });
        if (job == nullptr) {
            return;
        }
        const std::function<void()>* current = job;
        lock.unlock();
        (*current)();
        lock.lock();
        job = nullptr;
        jobDone.notify_all();
    }
}

void ClapPlugin::inAudioContext(const std::function<void()>& fn) {
    const ClapPlugin* outer = tlsAudioOf;
    tlsAudioOf = this;
    fn();
    tlsAudioOf = outer;
}

void ClapPlugin::onAudioThread(const std::function<void()>& fn) {
    if (onAudio()) {
        fn();
        return;
    }
    std::unique_lock<std::mutex> lock(jobMutex);
    if (!audioThread.joinable()) {
        // Made on first use, so that a host that never asks for it starts no thread.
        audioThread = std::thread([this] { audioLoop(); });
        jobDone.wait(lock, [this] { return audioThreadId != std::thread::id(); });
    }
    job = &fn;
    jobReady.notify_all();
    jobDone.wait(lock, [this] { return job == nullptr; });
}

// --- thread rules -----------------------------------------------------------------------------

void ClapPlugin::noteViolation(const std::string& what) const {
    std::lock_guard<std::mutex> lock(violationMutex);
    problems.push_back(what);
}

std::vector<std::string> ClapPlugin::violations() const {
    std::lock_guard<std::mutex> lock(violationMutex);
    return problems;
}

bool ClapPlugin::requireMain(const char* what) const {
    if (onMainThread()) {
        return true;
    }
    noteViolation(std::string(what) + " called off the main thread");
    return false;
}

bool ClapPlugin::requireAudio(const char* what) const {
    if (onAudio()) {
        return true;
    }
    noteViolation(std::string(what) + " called off the audio thread");
    return false;
}

bool ClapPlugin::requireNotAudio(const char* what) const {
    if (!onAudio()) {
        return true;
    }
    noteViolation(std::string(what) + " called on the audio thread");
    return false;
}

bool ClapPlugin::onMainThread() const {
    return std::this_thread::get_id() == mainThread && tlsAudioOf != this;
}

bool ClapPlugin::onAudio() const {
    return std::this_thread::get_id() == audioThreadId || tlsAudioOf == this;
}

std::int32_t ClapPlugin::timerCount() const {
    return static_cast<std::int32_t>(timers.size());
}
std::int32_t ClapPlugin::fdCount() const {
    return static_cast<std::int32_t>(fds.size());
}

const void* ClapPlugin::getExtension(const char* id) const {
    return instance->getExtension(instance, id);
}

// --- lifecycle ----------------------------------------------------------------------------------

std::string ClapPlugin::pluginName() const {
    return instance->desc != nullptr && instance->desc->name != nullptr ? instance->desc->name : "";
}

std::string ClapPlugin::vendorName() const {
    return instance->desc != nullptr && instance->desc->vendor != nullptr ? instance->desc->vendor
                                                                          : "";
}

std::string ClapPlugin::pluginId() const {
    return instance->desc != nullptr && instance->desc->id != nullptr ? instance->desc->id : "";
}

bool ClapPlugin::start(double sampleRate, std::int32_t maxBlock, std::string& error) {
    requireMain("activate");
    if (isProcessing) {
        return true;
    }
    if (!isActive) {
        // The main ports' channel counts: a mono input gets the sum of the two channels, a
        // mono output feeds both.
        inChannels = outChannels = 2;
        if (const auto* ports = extension<clap::PluginAudioPorts>(clap::kExtAudioPorts)) {
            const auto mainChannels = [&](bool isInput) -> std::uint32_t {
                clap::AudioPortInfo info{};
                if (ports->count(instance, isInput) == 0 ||
                    !ports->get(instance, 0, isInput, &info)) {
                    return 0;
                }
                return info.channelCount;
            };
            inChannels = mainChannels(true);
            outChannels = mainChannels(false);
        }
        if (outChannels == 0) {
            error = pluginName() + " has no audio output";
            return false;
        }
        portFrames = static_cast<std::uint32_t>(std::max(maxBlock, 1));
        const std::uint32_t extra =
            (inChannels == 2 ? 0 : inChannels) + (outChannels > 2 ? outChannels - 2 : 0);
        portScratch.assign(static_cast<std::size_t>(extra) * portFrames, 0.0f);
        inPointers.assign(inChannels, nullptr);
        outPointers.assign(std::max<std::uint32_t>(outChannels, 2), nullptr);
        activating = true;
        const bool activated = instance->activate(
            instance, sampleRate, 1, static_cast<std::uint32_t>(std::max(maxBlock, 1)));
        activating = false;
        if (!activated) {
            error = pluginName() + " refused to activate at " + std::to_string(sampleRate) + " Hz";
            return false;
        }
        isActive = true;
    }
    bool started = false;
    inAudioContext([&] { started = instance->startProcessing(instance); });
    if (!started) {
        error = pluginName() + " refused to start processing";
        return false;
    }
    isProcessing = true;
    return true;
}

void ClapPlugin::stop() {
    if (isProcessing) {
        inAudioContext([&] { instance->stopProcessing(instance); });
        isProcessing = false;
    }
    if (isActive) {
        requireMain("deactivate");
        instance->deactivate(instance);
        isActive = false;
    }
}

std::int32_t ClapPlugin::latency() {
    requireMain("latency.get");
    return latencyExt != nullptr ? static_cast<std::int32_t>(latencyExt->get(instance)) : 0;
}

// --- parameters ---------------------------------------------------------------------------------

void ClapPlugin::refreshParams() {
    paramInfos.clear();
    if (paramsExt == nullptr) {
        return;
    }
    requireMain("params.count");
    const std::uint32_t n = paramsExt->count(instance);
    for (std::uint32_t i = 0; i < n; ++i) {
        clap::ParamInfo info{};
        if (paramsExt->getInfo(instance, i, &info)) {
            info.name[clap::kNameSize - 1] = '\0';
            paramInfos.push_back(info);
        }
    }
}

std::vector<clap::ParamInfo> ClapPlugin::params() {
    refreshParams();
    return paramInfos;
}

std::int32_t ClapPlugin::parameterCount() {
    return static_cast<std::int32_t>(paramInfos.size());
}

ParameterInfo ClapPlugin::parameterInfo(std::int32_t index) {
    ParameterInfo out;
    if (index < 0 || index >= parameterCount()) {
        return out;
    }
    const clap::ParamInfo& info = paramInfos[static_cast<size_t>(index)];
    out.name = info.name;
    const double range = info.maxValue - info.minValue;
    out.defaultValue =
        range > 0.0 ? static_cast<float>((info.defaultValue - info.minValue) / range) : 0.0f;
    out.steps =
        (info.flags & clap::kParamIsStepped) != 0 ? static_cast<std::int32_t>(range) + 1 : 0;
    return out;
}

std::int32_t ClapPlugin::findParameter(std::string_view name) {
    for (size_t i = 0; i < paramInfos.size(); ++i) {
        if (sameName(paramInfos[i].name, name)) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

float ClapPlugin::getParameter(std::int32_t index) {
    if (index < 0 || index >= parameterCount() || paramsExt == nullptr) {
        return 0.0f;
    }
    requireMain("params.get_value");
    const clap::ParamInfo& info = paramInfos[static_cast<size_t>(index)];
    double value = 0.0;
    if (!paramsExt->getValue(instance, info.id, &value)) {
        return 0.0f;
    }
    const double range = info.maxValue - info.minValue;
    return range > 0.0 ? static_cast<float>((value - info.minValue) / range) : 0.0f;
}

double ClapPlugin::toPlain(const clap::ParamInfo& info, float value) const {
    double plain = info.minValue + static_cast<double>(value) * (info.maxValue - info.minValue);
    if ((info.flags & clap::kParamIsStepped) != 0) {
        plain = std::round(plain);
    }
    return plain;
}

namespace {

clap::EventParamValue paramEvent(clap::Id id, double value, std::uint32_t time = 0) {
    clap::EventParamValue e{};
    e.header = {sizeof e, time, clap::kCoreEventSpace, clap::kEventParamValue, 0};
    e.paramId = id;
    e.cookie = nullptr;
    e.noteId = -1;
    e.portIndex = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

} // namespace

void ClapPlugin::setParameter(std::int32_t index, float value) {
    if (index < 0 || index >= parameterCount()) {
        return;
    }
    const clap::ParamInfo& info = paramInfos[static_cast<size_t>(index)];
    const clap::EventParamValue e = paramEvent(info.id, toPlain(info, value));
    if (isProcessing) {
        pendingParams.push_back(e);
        return;
    }
    flush({&e.header});
}

void ClapPlugin::flush(const std::vector<const clap::EventHeader*>& events) {
    if (paramsExt == nullptr) {
        return;
    }
    auto run = [&] {
        eventList.assign(events.begin(), events.end());
        outCount = 0;
        paramsExt->flush(instance, &inEvents, &outEvents);
        eventList.clear();
    };
    if (isActive) {
        inAudioContext(run);
    } else {
        requireMain("params.flush");
        run();
    }
}

std::vector<ClapOutputEvent> ClapPlugin::outputEvents() const {
    return std::vector<ClapOutputEvent>(outStore.begin(), outStore.begin() + outCount);
}

// --- programs: a stepped parameter named Program -----------------------------------------------

std::int32_t ClapPlugin::programParam() {
    for (size_t i = 0; i < paramInfos.size(); ++i) {
        if ((paramInfos[i].flags & clap::kParamIsStepped) != 0 &&
            sameName(paramInfos[i].name, "Program")) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::int32_t ClapPlugin::programCount() {
    const std::int32_t p = programParam();
    if (p < 0) {
        return 0;
    }
    const clap::ParamInfo& info = paramInfos[static_cast<size_t>(p)];
    return static_cast<std::int32_t>(info.maxValue - info.minValue) + 1;
}

std::string ClapPlugin::programName(std::int32_t index) {
    const std::int32_t p = programParam();
    if (p < 0 || index < 0 || index >= programCount()) {
        return "";
    }
    requireMain("params.value_to_text");
    const clap::ParamInfo& info = paramInfos[static_cast<size_t>(p)];
    char text[256] = {};
    if (!paramsExt->valueToText(instance, info.id, info.minValue + index, text, sizeof text)) {
        return "";
    }
    text[sizeof text - 1] = '\0';
    return text;
}

std::int32_t ClapPlugin::currentProgram() {
    const std::int32_t p = programParam();
    if (p < 0) {
        return -1;
    }
    requireMain("params.get_value");
    const clap::ParamInfo& info = paramInfos[static_cast<size_t>(p)];
    double value = 0.0;
    if (!paramsExt->getValue(instance, info.id, &value)) {
        return -1;
    }
    return static_cast<std::int32_t>(std::lround(value - info.minValue));
}

bool ClapPlugin::setProgram(std::int32_t index) {
    const std::int32_t p = programParam();
    if (p < 0 || index < 0 || index >= programCount()) {
        return false;
    }
    const clap::ParamInfo& info = paramInfos[static_cast<size_t>(p)];
    const clap::EventParamValue e = paramEvent(info.id, info.minValue + index);
    if (isProcessing) {
        pendingParams.push_back(e);
    } else {
        flush({&e.header});
    }
    return true;
}

// --- state
// ----------------------------------------------------------------------------------------

namespace {

struct VectorSink {
    std::vector<unsigned char>* bytes;
    static std::int64_t CLAPCALL write(const clap::OutputStream* s, const void* data,
                                       std::uint64_t size) {
        auto* sink = static_cast<VectorSink*>(s->ctx);
        const auto* b = static_cast<const unsigned char*>(data);
        sink->bytes->insert(sink->bytes->end(), b, b + size);
        return static_cast<std::int64_t>(size);
    }
};

struct VectorSource {
    const std::vector<unsigned char>* bytes;
    size_t position = 0;
    static std::int64_t CLAPCALL read(const clap::InputStream* s, void* data, std::uint64_t size) {
        auto* source = static_cast<VectorSource*>(s->ctx);
        const size_t n =
            std::min<size_t>(static_cast<size_t>(size), source->bytes->size() - source->position);
        if (n > 0) {
            std::memcpy(data, source->bytes->data() + source->position, n);
        }
        source->position += n;
        return static_cast<std::int64_t>(n);
    }
};

} // namespace

std::vector<unsigned char> ClapPlugin::saveState() {
    std::vector<unsigned char> bytes;
    if (stateExt == nullptr) {
        return bytes;
    }
    requireMain("state.save");
    VectorSink sink{&bytes};
    const clap::OutputStream stream{&sink, VectorSink::write};
    if (!stateExt->save(instance, &stream)) {
        bytes.clear();
    }
    return bytes;
}

bool ClapPlugin::loadState(const std::vector<unsigned char>& state) {
    if (stateExt == nullptr) {
        return false;
    }
    requireMain("state.load");
    VectorSource source{&state};
    const clap::InputStream stream{&source, VectorSource::read};
    if (!stateExt->load(instance, &stream)) {
        return false;
    }
    // Changes queued before the load are older than the state: they must not undo it.
    pendingParams.clear();
    return true;
}

// --- processing
// -----------------------------------------------------------------------------------

std::uint32_t ClapPlugin::sendDialect() {
    if (options.dialect != 0) {
        return options.dialect;
    }
    const auto* ports = extension<clap::PluginNotePorts>(clap::kExtNotePorts);
    clap::NotePortInfo info{};
    if (ports != nullptr && ports->count(instance, true) > 0 &&
        ports->get(instance, 0, true, &info)) {
        return info.preferredDialect == clap::kNoteDialectClap ? clap::kNoteDialectClap
                                                               : clap::kNoteDialectMidi;
    }
    return clap::kNoteDialectMidi;
}

clap::ProcessStatus ClapPlugin::processEvents(const float* const* inputs, float* const* outputs,
                                              std::uint32_t frames,
                                              const std::vector<const clap::EventHeader*>& events) {
    float* in[2] = {const_cast<float*>(inputs[0]), const_cast<float*>(inputs[1])};
    float* out[2] = {outputs[0], outputs[1]};
    clap::AudioBuffer inBuffer{in, nullptr, 2, 0, 0};
    clap::AudioBuffer outBuffer{out, nullptr, 2, 0, 0};
    const bool mapped = isActive && (inChannels != 2 || outChannels != 2);
    if (mapped) {
        if (frames > portFrames) {
            // More than the plug-in was activated for, with no room to map its channels.
            noteViolation("a block longer than the activated maximum");
            std::fill(outputs[0], outputs[0] + frames, 0.0f);
            std::fill(outputs[1], outputs[1] + frames, 0.0f);
            return clap::kProcessError;
        }
        float* scratch = portScratch.data();
        if (inChannels == 2) {
            inPointers[0] = in[0];
            inPointers[1] = in[1];
        } else {
            for (std::uint32_t c = 0; c < inChannels; ++c, scratch += portFrames) {
                inPointers[c] = scratch;
                for (std::uint32_t k = 0; k < frames; ++k) {
                    scratch[k] = c == 0 && inChannels == 1 ? (inputs[0][k] + inputs[1][k]) * 0.5f
                                 : c < 2                   ? inputs[c][k]
                                                           : 0.0f;
                }
            }
        }
        outPointers[0] = outputs[0];
        outPointers[1] = outputs[1];
        for (std::uint32_t c = 2; c < outChannels; ++c, scratch += portFrames) {
            outPointers[c] = scratch;
        }
        inBuffer.data32 = inPointers.data();
        inBuffer.channelCount = inChannels;
        outBuffer.data32 = outPointers.data();
        outBuffer.channelCount = outChannels;
    }
    clap::Process block{};
    block.steadyTime = steadyTime;
    block.framesCount = frames;
    block.transport = nullptr;
    block.audioInputs = &inBuffer;
    block.audioOutputs = &outBuffer;
    block.audioInputsCount = mapped && inChannels == 0 ? 0 : 1;
    block.audioOutputsCount = 1;
    block.inEvents = &inEvents;
    block.outEvents = &outEvents;
    clap::ProcessStatus status = clap::kProcessError;
    if (&events != &eventList) {
        eventList.assign(events.begin(), events.end());
    }
    if (!isProcessing) {
        noteViolation("process called outside start_processing and stop_processing");
    }
    const ClapPlugin* outer = tlsAudioOf;
    tlsAudioOf = this; // not through inAudioContext: nothing here may allocate
    outCount = 0;
    inProcess.store(true);
    status = instance->process(instance, &block);
    inProcess.store(false);
    tlsAudioOf = outer;
    eventList.clear();
    steadyTime += frames;
    if (mapped && outChannels == 1) {
        std::copy(outputs[0], outputs[0] + frames, outputs[1]);
    }
    return status;
}

void ClapPlugin::process(const float* const* inputs, float* const* outputs, std::int32_t frames,
                         const MidiMessage* midi, std::int32_t midiCount) {
    if (frames <= 0) {
        return;
    }
    eventList.clear();
    size_t used = 0;
    auto store = [&](const void* e, size_t size) {
        if (used < eventStore.size() && size <= eventStore[used].size()) {
            std::memcpy(eventStore[used].data(), e, size);
            eventList.push_back(
                reinterpret_cast<const clap::EventHeader*>(eventStore[used].data()));
            ++used;
        }
    };
    for (const clap::EventParamValue& e : pendingParams) {
        store(&e, sizeof e);
    }
    pendingParams.clear();
    const std::uint32_t dialect = sendDialect();
    for (std::int32_t i = 0; i < midiCount; ++i) {
        const MidiMessage& m = midi[i];
        const auto time = static_cast<std::uint32_t>(std::clamp(m.frame, 0, frames - 1));
        const unsigned status = m.bytes[0] & 0xF0u;
        const bool noteOn = status == 0x90 && m.bytes[2] != 0;
        const bool noteOff = status == 0x80 || (status == 0x90 && m.bytes[2] == 0);
        if (dialect == clap::kNoteDialectClap && (noteOn || noteOff)) {
            clap::EventNote e{};
            e.header = {sizeof e, time, clap::kCoreEventSpace,
                        noteOn ? clap::kEventNoteOn : clap::kEventNoteOff, 0};
            e.noteId = -1;
            e.portIndex = 0;
            e.channel = static_cast<std::int16_t>(m.bytes[0] & 0x0F);
            e.key = static_cast<std::int16_t>(m.bytes[1] & 0x7F);
            e.velocity = (m.bytes[2] & 0x7F) / 127.0;
            store(&e, sizeof e);
        } else {
            clap::EventMidi e{};
            e.header = {sizeof e, time, clap::kCoreEventSpace, clap::kEventMidi, 0};
            e.portIndex = 0;
            std::memcpy(e.data, m.bytes, 3);
            store(&e, sizeof e);
        }
    }
    processEvents(inputs, outputs, static_cast<std::uint32_t>(frames), eventList);
}

// --- the main thread's loop
// -----------------------------------------------------------------------

void ClapPlugin::pumpMainThread() {
    requireMain("the host's main loop");
    if (counts.callback.exchange(0) > 0) {
        instance->onMainThread(instance);
    }
    if (counts.flush.exchange(0) > 0 && !isProcessing) {
        flush({});
    }
    const auto now = std::chrono::steady_clock::now();
    const std::vector<Timer> due = timers;
    for (const Timer& t : due) {
        if (t.due <= now && timerExt != nullptr) {
            for (Timer& live : timers) {
                if (live.id == t.id) {
                    live.due = now + std::chrono::milliseconds(t.periodMs);
                }
            }
            timerExt->onTimer(instance, t.id);
        }
    }
#if !defined(_WIN32)
    const std::vector<Fd> watched = fds;
    for (const Fd& f : watched) {
        pollfd p{f.fd, 0, 0};
        if ((f.flags & clap::kFdRead) != 0) {
            p.events |= POLLIN;
        }
        if ((f.flags & clap::kFdWrite) != 0) {
            p.events |= POLLOUT;
        }
        if (poll(&p, 1, 0) > 0 && fdExt != nullptr) {
            std::uint32_t flags = 0;
            flags |= (p.revents & POLLIN) != 0 ? clap::kFdRead : 0;
            flags |= (p.revents & POLLOUT) != 0 ? clap::kFdWrite : 0;
            flags |= (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ? clap::kFdError : 0;
            fdExt->onFd(instance, f.fd, flags);
        }
    }
#endif
}

std::unique_ptr<Plugin> openClapPlugin(const std::string& path, std::string& error) {
    std::shared_ptr<ClapModule> module = ClapModule::load(path, error);
    if (!module) {
        return nullptr;
    }
    return ClapPlugin::create(std::move(module), ClapHostOptions{}, error);
}

} // namespace halvo::host
