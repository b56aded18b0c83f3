// What a VST 3 host hands a module: its application context (with messages for a component and
// controller that talk), a memory stream for state, the parameter changes and events of one
// block in fixed storage (so the audio thread never allocates), a component handler that
// records the controller's edits, and a plug-in frame with the Linux run loop.
#pragma once

#include "platform/vst3/Vst3Audio.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace halvo::host::vst3 {

using namespace halvo::vst3;

// The objects below live as long as the host that owns them: reference counts are kept for
// the module's sake but never free anything.
#define HALVO_VST3_FIXED_REFCOUNT                                                                  \
    uint32 VST3_CALL addRef() override {                                                           \
        return ++refs;                                                                             \
    }                                                                                              \
    uint32 VST3_CALL release() override {                                                          \
        return --refs;                                                                             \
    }                                                                                              \
    std::atomic<uint32> refs{1};

// A byte stream in memory, read from and written to at a cursor.
class MemoryStream final : public IBStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<unsigned char> bytes) : data(std::move(bytes)) {}
    tresult VST3_CALL queryInterface(const char* iid, void** obj) override;
    HALVO_VST3_FIXED_REFCOUNT
    tresult VST3_CALL read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult VST3_CALL write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult VST3_CALL seek(int64 pos, int32 mode, int64* result) override;
    tresult VST3_CALL tell(int64* pos) override;

    std::vector<unsigned char> data;
    std::size_t cursor = 0;
};

class ValueQueue final : public IParamValueQueue {
public:
    static constexpr int kPoints = 64;
    tresult VST3_CALL queryInterface(const char* iid, void** obj) override;
    HALVO_VST3_FIXED_REFCOUNT
    ParamID VST3_CALL getParameterId() override { return id; }
    int32 VST3_CALL getPointCount() override { return count; }
    tresult VST3_CALL getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
    tresult VST3_CALL addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

    ParamID id = 0;
    int32 count = 0;
    std::array<int32, kPoints> offsets{};
    std::array<ParamValue, kPoints> values{};
};

// The parameter changes of one block, in or out.
class ParameterChangeList final : public IParameterChanges {
public:
    static constexpr int kQueues = 192;
    tresult VST3_CALL queryInterface(const char* iid, void** obj) override;
    HALVO_VST3_FIXED_REFCOUNT
    int32 VST3_CALL getParameterCount() override { return count; }
    IParamValueQueue* VST3_CALL getParameterData(int32 index) override;
    IParamValueQueue* VST3_CALL addParameterData(const ParamID& id, int32& index) override;

    void clear() { count = 0; }
    // Adds a point to the queue of id (made when missing); false when storage is full.
    bool add(ParamID id, int32 offset, ParamValue value);

    int32 count = 0;
    std::array<ValueQueue, kQueues> queues{};
};

class EventList final : public IEventList {
public:
    static constexpr int kCapacity = 1024;
    tresult VST3_CALL queryInterface(const char* iid, void** obj) override;
    HALVO_VST3_FIXED_REFCOUNT
    int32 VST3_CALL getEventCount() override { return count; }
    tresult VST3_CALL getEvent(int32 index, Event& e) override;
    tresult VST3_CALL addEvent(Event& e) override;

    void clear() { count = 0; }
    int32 count = 0;
    std::array<Event, kCapacity> events{};
};

// Records what the controller tells its host.
class ComponentHandler final : public IComponentHandler {
public:
    struct Call {
        char kind; // 'b' begin, 'p' perform, 'e' end, 'r' restart
        ParamID id;
        ParamValue value;
        int32 flags;
    };
    tresult VST3_CALL queryInterface(const char* iid, void** obj) override;
    HALVO_VST3_FIXED_REFCOUNT
    tresult VST3_CALL beginEdit(ParamID id) override;
    tresult VST3_CALL performEdit(ParamID id, ParamValue valueNormalized) override;
    tresult VST3_CALL endEdit(ParamID id) override;
    tresult VST3_CALL restartComponent(int32 flags) override;

    std::vector<Call> calls() const;
    void clear();

private:
    void record(const Call& call);
    mutable std::mutex mutex;
    std::vector<Call> log;
};

// The host's application context; makes messages and attribute lists for modules whose
// component and controller talk through connection points.
class HostApplication final : public IHostApplication {
public:
    tresult VST3_CALL queryInterface(const char* iid, void** obj) override;
    HALVO_VST3_FIXED_REFCOUNT
    tresult VST3_CALL getName(char16* name) override;
    tresult VST3_CALL createInstance(char* cid, char* iid, void** obj) override;

    // Interfaces a module asked of the context and did not get, as hexadecimal identifiers.
    std::vector<std::string> unknownQueries() const;

private:
    mutable std::mutex mutex;
    std::vector<std::string> unknown;
};

// The frame around an open view; on Linux also the run loop of the host's user-interface
// thread, which runIdle turns once (timers that are due, then descriptors ready to read).
class PlugFrame final : public IPlugFrame, public IRunLoop {
public:
    tresult VST3_CALL queryInterface(const char* iid, void** obj) override;
    HALVO_VST3_FIXED_REFCOUNT
    tresult VST3_CALL resizeView(IPlugView* view, ViewRect* newSize) override;
    tresult VST3_CALL registerEventHandler(IEventHandler* handler, FileDescriptor fd) override;
    tresult VST3_CALL unregisterEventHandler(IEventHandler* handler) override;
    tresult VST3_CALL registerTimer(ITimerHandler* handler, TimerInterval ms) override;
    tresult VST3_CALL unregisterTimer(ITimerHandler* handler) override;

    void runIdle();
    std::size_t timerCount() const { return timers.size(); }
    std::size_t handlerCount() const { return handlers.size(); }
    int resizeCount = 0;
    ViewRect lastSize{};

private:
    struct Timer {
        ITimerHandler* handler;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point due;
    };
    struct Handler {
        IEventHandler* handler;
        FileDescriptor fd;
    };
    std::vector<Timer> timers;
    std::vector<Handler> handlers;
};

} // namespace halvo::host::vst3
