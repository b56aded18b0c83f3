// A small CLAP host: loads a .clap module as a workstation does, creates one plug-in through
// its factory and drives it from a main thread (the thread that created it) and audio threads:
// the thread that runs a block or starts processing is an audio thread for that time, and an
// audio thread of the host's own is there for tests. Every call the host makes and every call
// the plug-in makes back is checked against the thread it belongs on; a break is recorded, and
// the tests fail on any.
#pragma once

#include "host/FormatLoaders.h"
#include "host/Plugin.h"
#include "platform/clap/ClapAbi.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvo::host {

// A loaded module: the library, its entry (initialised once) and its plug-in factory.
class ClapModule {
public:
    ~ClapModule(); // deinit, then unload
    ClapModule(const ClapModule&) = delete;
    ClapModule& operator=(const ClapModule&) = delete;

    static std::shared_ptr<ClapModule> load(const std::string& path, std::string& error);

    const clap::PluginEntry& entry() const { return *entryRecord; }
    const clap::PluginFactory* factory() const { return pluginFactory; }
    const std::string& path() const { return filePath; }
    std::uint32_t pluginCount() const;
    const clap::PluginDescriptor* descriptor(std::uint32_t index) const;

private:
    ClapModule() = default;
    void* handle = nullptr;
    const clap::PluginEntry* entryRecord = nullptr;
    const clap::PluginFactory* pluginFactory = nullptr;
    std::string filePath;
};

struct ClapHostOptions {
    std::string pluginId; // empty: the factory's first plug-in
    bool offerThreadCheck = true;
    bool offerGui = true; // gui, timer-support and (Linux) posix-fd-support
    // The note dialect the host sends MIDI in: 0 takes the plug-in's preferred one.
    std::uint32_t dialect = 0;
};

// An output event the plug-in pushed (in process or flush).
struct ClapOutputEvent {
    std::uint16_t type = 0;
    std::uint32_t time = 0;
    clap::Id paramId = 0;
    double value = 0.0;
};

class ClapPlugin final : public Plugin {
public:
    static constexpr std::uint32_t kMaxInputEvents = 2048;
    static constexpr std::uint32_t kMaxOutputEvents = 2048;

    // Creates and initialises one instance on the calling thread, which is its main thread.
    static std::unique_ptr<ClapPlugin> create(std::shared_ptr<ClapModule> module,
                                              const ClapHostOptions& options, std::string& error);
    ~ClapPlugin() override; // stops, deactivates and destroys on the main thread

    // --- Plugin ----------------------------------------------------------------------------
    std::string formatName() const override { return "CLAP"; }
    std::string pluginName() const override;
    std::string vendorName() const override;
    std::string pluginId() const override;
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

    // --- CLAP itself -------------------------------------------------------------------------
    const clap::Plugin* plugin() const { return instance; }
    const clap::PluginDescriptor* descriptor() const { return instance->desc; }
    template <typename T> const T* extension(const char* id) const {
        return static_cast<const T*>(getExtension(id));
    }
    const void* getExtension(const char* id) const; // the plug-in's, asked on the main thread
    std::vector<clap::ParamInfo> params();          // every parameter's record, in order
    bool active() const { return isActive; }
    bool processing() const { return isProcessing; }

    // Runs fn on the host's own audio thread and waits for it (tests drive raw calls through
    // it). The thread is made on first use: start, stop, process and flush while active run on
    // the calling thread, which is an audio thread for their time.
    void onAudioThread(const std::function<void()>& fn);
    void inAudioContext(const std::function<void()>& fn);

    // One block with the given events (any types, time order as given), run on the calling
    // thread, which is an audio thread for the block's time, as a workstation's audio or render
    // thread is. Nothing here allocates or locks.
    clap::ProcessStatus processEvents(const float* const* inputs, float* const* outputs,
                                      std::uint32_t frames,
                                      const std::vector<const clap::EventHeader*>& events);
    // params.flush with these events, on the thread the plug-in's state asks for.
    void flush(const std::vector<const clap::EventHeader*>& events);
    // What the plug-in pushed in its last process or flush.
    std::vector<ClapOutputEvent> outputEvents() const;

    // The main thread's loop: due timers, readable descriptors, requested callbacks and
    // flushes. Call it often while an editor is open.
    void pumpMainThread();

    // What the host saw: thread-rule breaks, and counts of the plug-in's requests.
    std::vector<std::string> violations() const;
    void noteViolation(const std::string& what) const;
    struct Requests {
        std::atomic<int> restart{0}, process{0}, callback{0}, flush{0}, paramRescan{0},
            paramRescanFlags{0}, markDirty{0}, latencyChanged{0}, tailChanged{0}, guiResize{0},
            guiClosed{0}, logs{0};
    };
    const Requests& requests() const { return counts; }
    std::int32_t timerCount() const;
    std::int32_t fdCount() const;

    // The host's own records, for the callbacks (not for tests).
    struct Timer {
        clap::Id id;
        std::uint32_t periodMs;
        std::chrono::steady_clock::time_point due;
    };
    struct Fd {
        int fd;
        std::uint32_t flags;
    };
    // A thread inside a block (process or processEvents) is an audio thread for that time, and
    // not the main thread even where it is the one that created the instance.
    bool onMainThread() const;
    bool onAudio() const;
    bool requireMain(const char* what) const;
    bool requireAudio(const char* what) const;
    bool requireNotAudio(const char* what) const;
    std::vector<Timer> timers;
    std::vector<Fd> fds;
    clap::Id nextTimerId = 1;
    Requests counts;

private:
    ClapPlugin() = default;
    bool fail(std::string& error, const std::string& text);
    void audioLoop();
    void refreshParams();
    double toPlain(const clap::ParamInfo& info, float value) const;
    std::int32_t programParam();
    std::uint32_t sendDialect();

    std::shared_ptr<ClapModule> module;
    ClapHostOptions options;
    clap::Host hostRecord{};
    const clap::Plugin* instance = nullptr;
    const clap::PluginParams* paramsExt = nullptr;
    const clap::PluginState* stateExt = nullptr;
    const clap::PluginLatency* latencyExt = nullptr;
    const clap::PluginTimerSupport* timerExt = nullptr;
    const clap::PluginPosixFdSupport* fdExt = nullptr;
    std::vector<clap::ParamInfo> paramInfos;
    bool isActive = false;
    bool activating = false; // inside the plug-in's activate
    bool isProcessing = false;
    std::atomic<bool> inProcess{false};

    std::thread::id mainThread;
    std::thread::id audioThreadId;
    std::thread audioThread;
    std::mutex jobMutex;
    std::condition_variable jobReady, jobDone;
    const std::function<void()>* job = nullptr;
    bool quit = false;

    // Parameter changes waiting for the next block, at frame 0.
    std::vector<clap::EventParamValue> pendingParams;
    // Storage of one block's input events, filled before the audio thread runs.
    std::vector<std::array<unsigned char, 64>> eventStore;
    std::vector<const clap::EventHeader*> eventList;
    clap::InputEvents inEvents{};
    clap::OutputEvents outEvents{};
    std::array<ClapOutputEvent, kMaxOutputEvents> outStore{};
    std::uint32_t outCount = 0;
    std::int64_t steadyTime = 0;

    // The main ports' channels as the plug-in declares them (2 and 2 without audio-ports), and
    // the buffers that map the host's two channels onto other counts, sized at start.
    std::uint32_t inChannels = 2, outChannels = 2;
    std::uint32_t portFrames = 0;
    std::vector<float> portScratch;
    std::vector<float*> inPointers, outPointers;

    mutable std::mutex violationMutex;
    mutable std::vector<std::string> problems;

    friend struct ClapPluginAccess;
};

} // namespace halvo::host
