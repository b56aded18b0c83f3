// A small VST 2.4 host: loads a plug-in binary by path as a workstation does, creates
// instances through its entry, records every host callback and drives the dispatcher and the
// process calls. Recording uses fixed storage, so the callback itself never allocates.
#pragma once

#include "platform/vst/VstDefs.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvo::host {

// A loaded library and its entry.
class PluginLibrary {
public:
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Loads the binary; answers none with the reason in error when it cannot be loaded or
    // exports no VST 2.4 entry.
    static std::unique_ptr<PluginLibrary> load(const std::string& path, std::string& error);

    using Entry = AEffect*(VSTCALLBACK*)(audioMasterCallback);
    Entry entry() const { return entryPoint; }
    const std::string& path() const { return filePath; }
    bool exportsSymbol(const char* name) const;

private:
    PluginLibrary() = default;
    void* handle = nullptr;
    Entry entryPoint = nullptr;
    std::string filePath;
};

struct HostCall {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
};

// What the host answers and what it has seen.
class HostState {
public:
    static constexpr int kLogSize = 8192;

    // The answer to audioMasterVersion; 0 makes a plug-in refuse to create an instance.
    VstIntPtr versionAnswer = 2400;
    double sampleRate = 44100.0;
    VstInt32 blockSize = 512;
    bool answerTime = true;

    virtual ~HostState() = default;

    // Answers one callback and records it; a host with other answers overrides it.
    virtual VstIntPtr handle(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                             void* ptr, float opt);

    // The call log: the last kLogSize calls, and a count per opcode that never wraps.
    std::int64_t callCount() const { return total.load(); }
    std::int64_t countOf(VstInt32 opcode) const;
    std::vector<HostCall> calls() const; // in order, oldest first
    std::vector<HostCall> callsOf(VstInt32 opcode) const;
    void clearLog();

    VstTimeInfo timeInfo{};

private:
    std::array<HostCall, kLogSize> log{};
    std::atomic<std::int64_t> total{0};
    std::array<std::atomic<std::int64_t>, 128> perOpcode{};
};

// One plug-in instance created through the library's entry.
class PluginInstance {
public:
    ~PluginInstance(); // closes the instance (effClose) if it is still open
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    // Creates an instance; answers none when the entry gives none or not a VST 2.4 effect.
    static std::unique_ptr<PluginInstance>
    create(const PluginLibrary& library, std::shared_ptr<HostState> state, std::string& error);

    AEffect* effect() const { return aeffect; }
    HostState& host() const { return *state; }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f) const;
    void setParameter(VstInt32 index, float value) const;
    float getParameter(VstInt32 index) const;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) const;

    // Convenience: the usual start-up of a workstation (open, rate, block size, resume).
    void start(float sampleRate, VstInt32 blockSize);
    void stop(); // suspend
    std::string getString(VstInt32 opcode, VstInt32 index = 0, size_t bufferSize = 256) const;
    VstInt32 sendMidi(const std::vector<std::array<unsigned char, 3>>& messages,
                      const std::vector<VstInt32>& deltaFrames) const;
    void close(); // effClose; the instance is gone afterwards

private:
    PluginInstance() = default;
    AEffect* aeffect = nullptr;
    std::shared_ptr<HostState> state;
};

} // namespace halvo::host
