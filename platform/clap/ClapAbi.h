// The CLAP binary interface as plug-ins and hosts see it: the entry record exported as
// clap_entry, the plug-in factory, the plug-in and host records, the process record and its
// events, and the extension records Halvo and its test host use. Written from the published
// layouts (field order, C types) and identifier strings; every function is a C function with
// the cdecl convention on Windows.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define CLAPCALL __cdecl
#define CLAP_ENTRY_EXPORT extern "C" __declspec(dllexport)
#else
#define CLAPCALL
#define CLAP_ENTRY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// 32-bit Windows hosts may call with a stack aligned to 4 bytes only; SSE code assumes 16.
#if defined(__i386__) && defined(__GNUC__)
#define CLAP_ENTRY_ALIGN __attribute__((force_align_arg_pointer))
#else
#define CLAP_ENTRY_ALIGN
#endif

namespace halvo::clap {

using Id = std::uint32_t;
constexpr Id kInvalidId = 0xffffffffu;
constexpr std::size_t kNameSize = 256;
constexpr std::size_t kPathSize = 1024;

struct Version {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};
// The interface version this layer declares; a host or plug-in of any 1.x version can talk to it.
constexpr Version kVersion{1, 1, 7};
constexpr bool isCompatible(const Version& v) {
    return v.major >= 1;
}

// --- entry and factory -------------------------------------------------------------------
struct PluginEntry {
    Version clapVersion;
    bool(CLAPCALL* init)(const char* pluginPath);
    void(CLAPCALL* deinit)();
    const void*(CLAPCALL* getFactory)(const char* factoryId);
};
constexpr const char* kEntrySymbol = "clap_entry";
constexpr const char* kPluginFactoryId = "clap.plugin-factory";

struct PluginDescriptor {
    Version clapVersion;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features; // ends with a null pointer
};

struct Host;
struct Plugin;

struct PluginFactory {
    std::uint32_t(CLAPCALL* getPluginCount)(const PluginFactory* factory);
    const PluginDescriptor*(CLAPCALL* getPluginDescriptor)(const PluginFactory* factory,
                                                           std::uint32_t index);
    const Plugin*(CLAPCALL* createPlugin)(const PluginFactory* factory, const Host* host,
                                          const char* pluginId);
};

// --- events --------------------------------------------------------------------------------
struct EventHeader {
    std::uint32_t size; // of the whole event, header included
    std::uint32_t time; // frame inside the block
    std::uint16_t spaceId;
    std::uint16_t type;
    std::uint32_t flags;
};
constexpr std::uint16_t kCoreEventSpace = 0;
constexpr std::uint32_t kEventIsLive = 1u << 0;
constexpr std::uint32_t kEventDontRecord = 1u << 1;

enum EventType : std::uint16_t {
    kEventNoteOn = 0,
    kEventNoteOff = 1,
    kEventNoteChoke = 2,
    kEventNoteEnd = 3,
    kEventNoteExpression = 4,
    kEventParamValue = 5,
    kEventParamMod = 6,
    kEventParamGestureBegin = 7,
    kEventParamGestureEnd = 8,
    kEventTransport = 9,
    kEventMidi = 10,
    kEventMidiSysex = 11,
    kEventMidi2 = 12,
};

struct EventNote {
    EventHeader header;
    std::int32_t noteId; // -1 when none
    std::int16_t portIndex;
    std::int16_t channel; // -1 for any (wildcard)
    std::int16_t key;     // -1 for any (wildcard)
    double velocity;      // 0..1
};

struct EventNoteExpression {
    EventHeader header;
    std::int32_t expressionId;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

struct EventParamValue {
    EventHeader header;
    Id paramId;
    void* cookie;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

struct EventParamMod {
    EventHeader header;
    Id paramId;
    void* cookie;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double amount;
};

struct EventParamGesture {
    EventHeader header;
    Id paramId;
};

struct EventTransport {
    EventHeader header;
    std::uint32_t flags;
    std::int64_t songPosBeats;
    std::int64_t songPosSeconds;
    double tempo;
    double tempoInc;
    std::int64_t loopStartBeats;
    std::int64_t loopEndBeats;
    std::int64_t loopStartSeconds;
    std::int64_t loopEndSeconds;
    std::int64_t barStart;
    std::int32_t barNumber;
    std::uint16_t timeSigNumerator;
    std::uint16_t timeSigDenominator;
};

struct EventMidi {
    EventHeader header;
    std::uint16_t portIndex;
    std::uint8_t data[3];
};

struct EventMidiSysex {
    EventHeader header;
    std::uint16_t portIndex;
    const std::uint8_t* buffer;
    std::uint32_t size;
};

struct EventMidi2 {
    EventHeader header;
    std::uint16_t portIndex;
    std::uint32_t data[4];
};

struct InputEvents {
    void* ctx;
    std::uint32_t(CLAPCALL* size)(const InputEvents* list);
    const EventHeader*(CLAPCALL* get)(const InputEvents* list, std::uint32_t index);
};

struct OutputEvents {
    void* ctx;
    bool(CLAPCALL* tryPush)(const OutputEvents* list, const EventHeader* event);
};

// --- processing ----------------------------------------------------------------------------
struct AudioBuffer {
    float** data32;
    double** data64;
    std::uint32_t channelCount;
    std::uint32_t latency;
    std::uint64_t constantMask;
};

struct Process {
    std::int64_t steadyTime; // -1 when the host has none
    std::uint32_t framesCount;
    const EventTransport* transport;
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    std::uint32_t audioInputsCount;
    std::uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

using ProcessStatus = std::int32_t;
constexpr ProcessStatus kProcessError = 0;
constexpr ProcessStatus kProcessContinue = 1;
constexpr ProcessStatus kProcessContinueIfNotQuiet = 2;
constexpr ProcessStatus kProcessTail = 3;
constexpr ProcessStatus kProcessSleep = 4;

// --- the plug-in and the host ----------------------------------------------------------------
struct Plugin {
    const PluginDescriptor* desc;
    void* pluginData;
    bool(CLAPCALL* init)(const Plugin* plugin);
    void(CLAPCALL* destroy)(const Plugin* plugin);
    bool(CLAPCALL* activate)(const Plugin* plugin, double sampleRate, std::uint32_t minFrames,
                             std::uint32_t maxFrames);
    void(CLAPCALL* deactivate)(const Plugin* plugin);
    bool(CLAPCALL* startProcessing)(const Plugin* plugin);
    void(CLAPCALL* stopProcessing)(const Plugin* plugin);
    void(CLAPCALL* reset)(const Plugin* plugin);
    ProcessStatus(CLAPCALL* process)(const Plugin* plugin, const Process* process);
    const void*(CLAPCALL* getExtension)(const Plugin* plugin, const char* id);
    void(CLAPCALL* onMainThread)(const Plugin* plugin);
};

struct Host {
    Version clapVersion;
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void*(CLAPCALL* getExtension)(const Host* host, const char* extensionId);
    void(CLAPCALL* requestRestart)(const Host* host);
    void(CLAPCALL* requestProcess)(const Host* host);
    void(CLAPCALL* requestCallback)(const Host* host);
};

// --- extensions ------------------------------------------------------------------------------
constexpr const char* kExtAudioPorts = "clap.audio-ports";
constexpr const char* kExtNotePorts = "clap.note-ports";
constexpr const char* kExtParams = "clap.params";
constexpr const char* kExtState = "clap.state";
constexpr const char* kExtLatency = "clap.latency";
constexpr const char* kExtTail = "clap.tail";
constexpr const char* kExtRender = "clap.render";
constexpr const char* kExtGui = "clap.gui";
constexpr const char* kExtTimerSupport = "clap.timer-support";
constexpr const char* kExtPosixFdSupport = "clap.posix-fd-support";
constexpr const char* kExtThreadCheck = "clap.thread-check";
constexpr const char* kExtLog = "clap.log";

// audio-ports
constexpr std::uint32_t kAudioPortIsMain = 1u << 0;
constexpr std::uint32_t kAudioPortSupports64Bits = 1u << 1;
constexpr std::uint32_t kAudioPortPrefers64Bits = 1u << 2;
constexpr std::uint32_t kAudioPortRequiresCommonSampleSize = 1u << 3;
constexpr const char* kPortMono = "mono";
constexpr const char* kPortStereo = "stereo";

struct AudioPortInfo {
    Id id;
    char name[kNameSize];
    std::uint32_t flags;
    std::uint32_t channelCount;
    const char* portType;
    Id inPlacePair; // kInvalidId when none
};

struct PluginAudioPorts {
    std::uint32_t(CLAPCALL* count)(const Plugin* plugin, bool isInput);
    bool(CLAPCALL* get)(const Plugin* plugin, std::uint32_t index, bool isInput,
                        AudioPortInfo* info);
};

struct HostAudioPorts {
    bool(CLAPCALL* isRescanFlagSupported)(const Host* host, std::uint32_t flag);
    void(CLAPCALL* rescan)(const Host* host, std::uint32_t flags);
};

// note-ports
constexpr std::uint32_t kNoteDialectClap = 1u << 0;
constexpr std::uint32_t kNoteDialectMidi = 1u << 1;
constexpr std::uint32_t kNoteDialectMidiMpe = 1u << 2;
constexpr std::uint32_t kNoteDialectMidi2 = 1u << 3;

struct NotePortInfo {
    Id id;
    std::uint32_t supportedDialects;
    std::uint32_t preferredDialect;
    char name[kNameSize];
};

struct PluginNotePorts {
    std::uint32_t(CLAPCALL* count)(const Plugin* plugin, bool isInput);
    bool(CLAPCALL* get)(const Plugin* plugin, std::uint32_t index, bool isInput,
                        NotePortInfo* info);
};

struct HostNotePorts {
    std::uint32_t(CLAPCALL* supportedDialects)(const Host* host);
    void(CLAPCALL* rescan)(const Host* host, std::uint32_t flags);
};

// params
constexpr std::uint32_t kParamIsStepped = 1u << 0;
constexpr std::uint32_t kParamIsPeriodic = 1u << 1;
constexpr std::uint32_t kParamIsHidden = 1u << 2;
constexpr std::uint32_t kParamIsReadonly = 1u << 3;
constexpr std::uint32_t kParamIsBypass = 1u << 4;
constexpr std::uint32_t kParamIsAutomatable = 1u << 5;
constexpr std::uint32_t kParamRequiresProcess = 1u << 15;

struct ParamInfo {
    Id id;
    std::uint32_t flags;
    void* cookie;
    char name[kNameSize];
    char module[kPathSize];
    double minValue;
    double maxValue;
    double defaultValue;
};

struct PluginParams {
    std::uint32_t(CLAPCALL* count)(const Plugin* plugin);
    bool(CLAPCALL* getInfo)(const Plugin* plugin, std::uint32_t index, ParamInfo* info);
    bool(CLAPCALL* getValue)(const Plugin* plugin, Id paramId, double* value);
    bool(CLAPCALL* valueToText)(const Plugin* plugin, Id paramId, double value, char* text,
                                std::uint32_t capacity);
    bool(CLAPCALL* textToValue)(const Plugin* plugin, Id paramId, const char* text, double* value);
    void(CLAPCALL* flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

constexpr std::uint32_t kParamRescanValues = 1u << 0;
constexpr std::uint32_t kParamRescanText = 1u << 1;
constexpr std::uint32_t kParamRescanInfo = 1u << 2;
constexpr std::uint32_t kParamRescanAll = 1u << 3;

struct HostParams {
    void(CLAPCALL* rescan)(const Host* host, std::uint32_t flags);
    void(CLAPCALL* clear)(const Host* host, Id paramId, std::uint32_t flags);
    void(CLAPCALL* requestFlush)(const Host* host);
};

// state
struct InputStream {
    void* ctx;
    // Bytes read, 0 at the end, -1 on error.
    std::int64_t(CLAPCALL* read)(const InputStream* stream, void* buffer, std::uint64_t size);
};

struct OutputStream {
    void* ctx;
    // Bytes written, -1 on error.
    std::int64_t(CLAPCALL* write)(const OutputStream* stream, const void* buffer,
                                  std::uint64_t size);
};

struct PluginState {
    bool(CLAPCALL* save)(const Plugin* plugin, const OutputStream* stream);
    bool(CLAPCALL* load)(const Plugin* plugin, const InputStream* stream);
};

struct HostState {
    void(CLAPCALL* markDirty)(const Host* host);
};

// latency and tail
struct PluginLatency {
    std::uint32_t(CLAPCALL* get)(const Plugin* plugin);
};
struct HostLatency {
    void(CLAPCALL* changed)(const Host* host);
};
struct PluginTail {
    std::uint32_t(CLAPCALL* get)(const Plugin* plugin);
};
struct HostTail {
    void(CLAPCALL* changed)(const Host* host);
};

// render
constexpr std::int32_t kRenderRealtime = 0;
constexpr std::int32_t kRenderOffline = 1;
struct PluginRender {
    bool(CLAPCALL* hasHardRealtimeRequirement)(const Plugin* plugin);
    bool(CLAPCALL* set)(const Plugin* plugin, std::int32_t mode);
};

// gui
constexpr const char* kWindowApiWin32 = "win32";
constexpr const char* kWindowApiCocoa = "cocoa";
constexpr const char* kWindowApiX11 = "x11";
constexpr const char* kWindowApiWayland = "wayland";

struct Window {
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct GuiResizeHints {
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    std::uint32_t aspectRatioWidth;
    std::uint32_t aspectRatioHeight;
};

struct PluginGui {
    bool(CLAPCALL* isApiSupported)(const Plugin* plugin, const char* api, bool isFloating);
    bool(CLAPCALL* getPreferredApi)(const Plugin* plugin, const char** api, bool* isFloating);
    bool(CLAPCALL* create)(const Plugin* plugin, const char* api, bool isFloating);
    void(CLAPCALL* destroy)(const Plugin* plugin);
    bool(CLAPCALL* setScale)(const Plugin* plugin, double scale);
    bool(CLAPCALL* getSize)(const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool(CLAPCALL* canResize)(const Plugin* plugin);
    bool(CLAPCALL* getResizeHints)(const Plugin* plugin, GuiResizeHints* hints);
    bool(CLAPCALL* adjustSize)(const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool(CLAPCALL* setSize)(const Plugin* plugin, std::uint32_t width, std::uint32_t height);
    bool(CLAPCALL* setParent)(const Plugin* plugin, const Window* window);
    bool(CLAPCALL* setTransient)(const Plugin* plugin, const Window* window);
    void(CLAPCALL* suggestTitle)(const Plugin* plugin, const char* title);
    bool(CLAPCALL* show)(const Plugin* plugin);
    bool(CLAPCALL* hide)(const Plugin* plugin);
};

struct HostGui {
    void(CLAPCALL* resizeHintsChanged)(const Host* host);
    bool(CLAPCALL* requestResize)(const Host* host, std::uint32_t width, std::uint32_t height);
    bool(CLAPCALL* requestShow)(const Host* host);
    bool(CLAPCALL* requestHide)(const Host* host);
    void(CLAPCALL* closed)(const Host* host, bool wasDestroyed);
};

// timer-support and posix-fd-support
struct PluginTimerSupport {
    void(CLAPCALL* onTimer)(const Plugin* plugin, Id timerId);
};
struct HostTimerSupport {
    bool(CLAPCALL* registerTimer)(const Host* host, std::uint32_t periodMs, Id* timerId);
    bool(CLAPCALL* unregisterTimer)(const Host* host, Id timerId);
};

constexpr std::uint32_t kFdRead = 1u << 0;
constexpr std::uint32_t kFdWrite = 1u << 1;
constexpr std::uint32_t kFdError = 1u << 2;
struct PluginPosixFdSupport {
    void(CLAPCALL* onFd)(const Plugin* plugin, int fd, std::uint32_t flags);
};
struct HostPosixFdSupport {
    bool(CLAPCALL* registerFd)(const Host* host, int fd, std::uint32_t flags);
    bool(CLAPCALL* modifyFd)(const Host* host, int fd, std::uint32_t flags);
    bool(CLAPCALL* unregisterFd)(const Host* host, int fd);
};

// thread-check and log
struct HostThreadCheck {
    bool(CLAPCALL* isMainThread)(const Host* host);
    bool(CLAPCALL* isAudioThread)(const Host* host);
};

constexpr std::int32_t kLogDebug = 0;
constexpr std::int32_t kLogInfo = 1;
constexpr std::int32_t kLogWarning = 2;
constexpr std::int32_t kLogError = 3;
constexpr std::int32_t kLogFatal = 4;
constexpr std::int32_t kLogHostMisbehaving = 5;
constexpr std::int32_t kLogPluginMisbehaving = 6;
struct HostLog {
    void(CLAPCALL* log)(const Host* host, std::int32_t severity, const char* message);
};

// The layouts every compiler of a target agrees on (doubles 8-aligned on Windows, 4 on
// 32-bit Linux, which Halvo does not build for).
static_assert(sizeof(EventHeader) == 16);
static_assert(offsetof(EventNote, velocity) == 32 && sizeof(EventNote) == 40);
static_assert(offsetof(EventMidi, data) == 18);
static_assert(sizeof(Version) == 12);
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(offsetof(EventParamValue, cookie) == 24 && offsetof(EventParamValue, value) == 48 &&
              sizeof(EventParamValue) == 56);
static_assert(sizeof(Process) == 64 && sizeof(AudioBuffer) == 32);
static_assert(offsetof(ParamInfo, name) == 16 && offsetof(ParamInfo, minValue) == 1296);
static_assert(offsetof(Plugin, init) == 16 && sizeof(Plugin) == 96);
static_assert(offsetof(Host, getExtension) == 56 && sizeof(Host) == 88);
#else
static_assert(offsetof(EventParamValue, cookie) == 20 && offsetof(EventParamValue, value) == 40 &&
              sizeof(EventParamValue) == 48);
static_assert(sizeof(AudioBuffer) == 24);
static_assert(offsetof(ParamInfo, name) == 12 && offsetof(ParamInfo, minValue) == 1296);
static_assert(offsetof(Plugin, init) == 8 && sizeof(Plugin) == 48);
#endif

} // namespace halvo::clap
