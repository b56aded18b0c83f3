// Halvo as a CLAP plug-in: one halvo::Processor behind the plug-in record and its extensions
// (audio and note ports, parameters, state, latency, tail, render, editor, timer and
// descriptor support). Parameters 0 to 7 keep their indices as ids; Mode, Bypass and Program
// follow. Each function's thread is the one its extension names: main thread for set-up,
// ports, parameter records, state and the editor; audio thread for processing and, while
// active, flush.
#pragma once

#include "core/Processor.h"
#include "formats/common/BypassFade.h"
#include "platform/clap/ClapAbi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class GUIEditor;

namespace halvo::clapfmt {

constexpr clap::Id kProgramId = 10;
constexpr std::int32_t kClapParamCount = Processor::kParamCount + 3; // + Mode, Bypass, Program
using formats::kBypassFadeFrames;
constexpr std::uint32_t kUiQueueSize = 1024; // editor gestures and values waiting for a block
constexpr std::uint32_t kEditorIdleMs = 30;

class HalvoClap final : public ProcessorListener {
public:
    HalvoClap(const clap::Host* host, const char* settingsPath);
    ~HalvoClap();
    HalvoClap(const HalvoClap&) = delete;
    HalvoClap& operator=(const HalvoClap&) = delete;

    const clap::Plugin* record() const { return &plugin; }
    static HalvoClap& of(const clap::Plugin* p) { return *static_cast<HalvoClap*>(p->pluginData); }

    // --- the plug-in record --------------------------------------------------------------
    bool init();
    bool activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    clap::ProcessStatus process(const clap::Process* block);
    const void* extension(const char* id) const;
    void onMainThread();

    // --- params ----------------------------------------------------------------------------
    bool paramInfo(std::uint32_t index, clap::ParamInfo* info) const;
    bool paramValue(clap::Id id, double* value);
    bool valueToText(clap::Id id, double value, char* text, std::uint32_t capacity) const;
    bool textToValue(clap::Id id, const char* text, double* value) const;
    void flush(const clap::InputEvents* in, const clap::OutputEvents* out);

    // --- state, ports, latency ---------------------------------------------------------------
    bool saveState(const clap::OutputStream* stream);
    bool loadState(const clap::InputStream* stream);
    std::uint32_t latency() const;
    std::uint32_t tail() const;
    bool setRenderMode(std::int32_t mode);

    // --- editor ------------------------------------------------------------------------------
    bool guiApiSupported(const char* api, bool floating) const;
    bool guiCreate(const char* api, bool floating);
    void guiDestroy();
    void deleteEditor();
    bool guiSize(std::uint32_t* width, std::uint32_t* height) const;
    bool guiSetParent(const clap::Window* window);
    bool guiShow();
    bool guiHide();
    void onTimer(clap::Id id);
    void onFd(int fd, std::uint32_t flags);

    // --- what the processor tells (ProcessorListener) ------------------------------------------
    void parameterAutomated(std::int32_t index, float value) override;
    void beginEdit(std::int32_t index) override;
    void endEdit(std::int32_t index) override;

private:
    struct UiEvent {
        std::uint16_t type;
        std::int32_t index;
        float value;
    };

    void wire(); // fills the plug-in record (ClapEntry.cpp)
    bool onMain() const;
    double plainOf(std::int32_t index, float normalised) const;
    void applyParam(const clap::EventParamValue& e, const clap::OutputEvents* out,
                    std::uint32_t time);
    void pushParam(const clap::OutputEvents* out, std::int32_t index, double value,
                   std::uint32_t time) const;
    void beginBlock(const clap::OutputEvents* out);
    void endBlock();
    void pushUiEvents(const clap::OutputEvents* out, std::uint32_t time);
    void queueNote(std::uint8_t status, std::int16_t channel, std::int16_t key,
                   std::uint8_t velocity, std::uint32_t frame);
    void runSegment(const float* const* in, float* const* out, std::uint32_t from,
                    std::uint32_t to);
    void allocateBuffers(std::uint32_t maxFrames);

    clap::Plugin plugin{};
    const clap::Host* host;
    const clap::HostThreadCheck* threads = nullptr;
    const clap::HostParams* hostParams = nullptr;
    const clap::HostLatency* hostLatency = nullptr;
    const clap::HostTimerSupport* hostTimer = nullptr;
    const clap::HostPosixFdSupport* hostFd = nullptr;

    std::unique_ptr<Processor> processor;
    Mode initialMode = Mode::Classic;
    bool active = false;
    bool processing = false;
    std::uint32_t maxBlock = 0;
    std::uint32_t activeLatency = 0; // what the host was told at activation

    // The block being processed: events of the current segment, the held keys (for CLAP's
    // wildcard note-offs), the output list, frame and thread for listener calls inside it.
    std::array<MidiEvent, 600> midi{};
    std::int32_t midiCount = 0;
    std::uint32_t segmentStart = 0;
    std::array<std::uint8_t, 16 * 128> held{};
    const clap::OutputEvents* blockOut = nullptr;
    std::uint32_t blockTime = 0;
    std::atomic<std::thread::id> blockThread{};
    static_assert(std::atomic<std::thread::id>::is_always_lock_free);

    // Bypass: the dry signal delayed by the latency, crossfaded over kBypassFadeFrames.
    std::atomic<float> bypass{0.0f};
    float bypassMix = 0.0f;
    std::vector<float> dryRing[2];
    std::uint32_t ringPos = 0;
    std::vector<float> silence;
    std::vector<float> scratch[2];

    // Editor events for the next block or flush: one producer (main thread), one consumer.
    std::array<UiEvent, kUiQueueSize> uiQueue{};
    std::atomic<std::uint32_t> uiHead{0}, uiTail{0};

    GUIEditor* editor = nullptr; // made by the first gui create, deleted with the instance
    bool guiCreated = false;
    clap::Id timerId = clap::kInvalidId;
    int displayFd = -1;
};

} // namespace halvo::clapfmt
