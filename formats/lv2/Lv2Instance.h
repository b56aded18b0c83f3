// One LV2 instance of the voice changer: the processor in its aligned form behind the ports.
// run on the host's audio thread; activate, deactivate, save and restore on its other threads
// as the LV2 threading classes allow (save may run beside run).
#pragma once

#include "core/Processor.h"
#include "formats/lv2/Lv2Ports.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace halvo::lv2 {

class Lv2Instance {
public:
    // None when the rate is one the processor would not run at.
    static Lv2Instance* create(double rate, const char* bundlePath,
                               const LV2_Feature* const* features);
    ~Lv2Instance();
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    void connect(std::uint32_t port, void* data);
    void activate();
    void run(std::uint32_t frames);

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    Processor& processor() { return proc; }

    // Events one run passes on; more in one block are dropped, as the processor's queue does.
    static constexpr std::int32_t kMaxEvents = 600;
    // Blocks are cut into pieces of this many frames while the bypass fades or holds.
    static constexpr std::int32_t kBypassChunk = 256;
    static constexpr double kFadeSeconds = 0.01;

private:
    Lv2Instance(const ProcessorSetup& setup, const LV2_URID_Map* map);
    void applyControls();
    std::int32_t collectMidi(std::uint32_t frames);
    void pushDry(const float* const* in, std::int32_t frames);
    void renderBlock(std::uint32_t frames, std::int32_t count);
    void showParameters();

    Processor proc;
    LV2_URID midiEvent = 0;
    LV2_URID atomChunk = 0;
    LV2_URID stateKey = 0;

    std::array<const float*, 2> in{};
    std::array<float*, 2> out{};
    const LV2_Atom_Sequence* midiIn = nullptr;
    std::array<const float*, kControlPortCount> controls{};
    float* latencyOut = nullptr;
    std::array<float*, kPortCount - kFirstShownPort> shownOut{};

    // The port values last applied: only a change moves the processor, so that MIDI,
    // program changes and restored state are not undone by ports the host merely holds.
    std::array<float, kControlPortCount> lastSeen{};
    // After a restore the next run takes the ports as they are without applying them.
    std::atomic<bool> resyncPorts{false};

    std::array<MidiEvent, kMaxEvents> events{};

    // The dry input delayed by the latency, for the bypass (sized once, at instantiate).
    std::int32_t delayFrames = 0;
    std::int32_t ringSize = 0;
    std::int32_t ringPos = 0;
    std::unique_ptr<float[]> ring[2];
    std::array<std::array<float, kBypassChunk>, 2> dry{};
    float wetGain = 1.0f;
    float fadeStep = 1.0f;
    bool started = false;
};

} // namespace halvo::lv2
