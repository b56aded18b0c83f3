// The host-side objects handed to a VST 3 module.
#include "host/Vst3Host.h"

#include "platform/vst3/Vst3Strings.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#if !defined(_WIN32)
#include <poll.h>
#endif

namespace halvo::host::vst3 {

namespace {

template <class Interface> tresult answer(Interface* self, const char* iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    if (Interface::iid.matches(iid) || FUnknown::iid.matches(iid)) {
        self->addRef();
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// Objects without an identifier of their own (handed over directly) answer FUnknown only.
tresult answerUnknown(FUnknown* self, const char* iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    if (FUnknown::iid.matches(iid)) {
        self->addRef();
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// A heap object freed by its last release.
#define HALVO_VST3_COUNTED_REFCOUNT                                                                \
    uint32 VST3_CALL addRef() override {                                                           \
        return ++refs;                                                                             \
    }                                                                                              \
    uint32 VST3_CALL release() override {                                                          \
        const uint32 left = --refs;                                                                \
        if (left == 0) {                                                                           \
            delete this;                                                                           \
        }                                                                                          \
        return left;                                                                               \
    }                                                                                              \
    std::atomic<uint32> refs{1};

class AttributeList final : public IAttributeList {
public:
    tresult VST3_CALL queryInterface(const char* iid, void** obj) override {
        return answer<IAttributeList>(this, iid, obj);
    }
    HALVO_VST3_COUNTED_REFCOUNT
    tresult VST3_CALL setInt(AttrID id, int64 value) override {
        return id == nullptr ? kInvalidArgument : (ints[id] = value, kResultOk);
    }
    tresult VST3_CALL getInt(AttrID id, int64& value) override {
        auto it = id != nullptr ? ints.find(id) : ints.end();
        return it == ints.end() ? kResultFalse : (value = it->second, kResultOk);
    }
    tresult VST3_CALL setFloat(AttrID id, double value) override {
        return id == nullptr ? kInvalidArgument : (floats[id] = value, kResultOk);
    }
    tresult VST3_CALL getFloat(AttrID id, double& value) override {
        auto it = id != nullptr ? floats.find(id) : floats.end();
        return it == floats.end() ? kResultFalse : (value = it->second, kResultOk);
    }
    tresult VST3_CALL setString(AttrID id, const char16* string) override {
        if (id == nullptr || string == nullptr) {
            return kInvalidArgument;
        }
        strings[id] = std::u16string(string);
        return kResultOk;
    }
    tresult VST3_CALL getString(AttrID id, char16* string, uint32 sizeInBytes) override {
        auto it = id != nullptr ? strings.find(id) : strings.end();
        if (it == strings.end() || string == nullptr || sizeInBytes < sizeof(char16)) {
            return kResultFalse;
        }
        const std::size_t units =
            std::min<std::size_t>(it->second.size(), sizeInBytes / sizeof(char16) - 1);
        std::memcpy(string, it->second.data(), units * sizeof(char16));
        string[units] = 0;
        return kResultOk;
    }
    tresult VST3_CALL setBinary(AttrID id, const void* data, uint32 sizeInBytes) override {
        if (id == nullptr || (data == nullptr && sizeInBytes != 0)) {
            return kInvalidArgument;
        }
        const auto* bytes = static_cast<const unsigned char*>(data);
        binaries[id].assign(bytes, bytes + sizeInBytes);
        return kResultOk;
    }
    tresult VST3_CALL getBinary(AttrID id, const void*& data, uint32& sizeInBytes) override {
        auto it = id != nullptr ? binaries.find(id) : binaries.end();
        if (it == binaries.end()) {
            return kResultFalse;
        }
        data = it->second.data();
        sizeInBytes = static_cast<uint32>(it->second.size());
        return kResultOk;
    }

private:
    std::map<std::string, int64> ints;
    std::map<std::string, double> floats;
    std::map<std::string, std::u16string> strings;
    std::map<std::string, std::vector<unsigned char>> binaries;
};

class Message final : public IMessage {
public:
    tresult VST3_CALL queryInterface(const char* iid, void** obj) override {
        return answer<IMessage>(this, iid, obj);
    }
    HALVO_VST3_COUNTED_REFCOUNT
    FIDString VST3_CALL getMessageID() override { return id.c_str(); }
    void VST3_CALL setMessageID(FIDString newId) override { id = newId != nullptr ? newId : ""; }
    IAttributeList* VST3_CALL getAttributes() override { return attributes.get(); }

    ~Message() {
        if (attributes) {
            attributes.release()->release();
        }
    }

private:
    std::string id;
    std::unique_ptr<AttributeList> attributes{new AttributeList()};
};

} // namespace

// --- MemoryStream -------------------------------------------------------------------------------

tresult VST3_CALL MemoryStream::queryInterface(const char* iid, void** obj) {
    return answer<IBStream>(this, iid, obj);
}

tresult VST3_CALL MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0)) {
        return kInvalidArgument;
    }
    const std::size_t available = cursor < data.size() ? data.size() - cursor : 0;
    const std::size_t n = std::min<std::size_t>(available, static_cast<std::size_t>(numBytes));
    if (n > 0) {
        std::memcpy(buffer, data.data() + cursor, n);
    }
    cursor += n;
    if (numBytesRead != nullptr) {
        *numBytesRead = static_cast<int32>(n);
    }
    return kResultOk;
}

tresult VST3_CALL MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    if (numBytes < 0 || (buffer == nullptr && numBytes > 0)) {
        return kInvalidArgument;
    }
    if (cursor + numBytes > data.size()) {
        data.resize(cursor + numBytes);
    }
    if (numBytes > 0) {
        std::memcpy(data.data() + cursor, buffer, static_cast<std::size_t>(numBytes));
    }
    cursor += numBytes;
    if (numBytesWritten != nullptr) {
        *numBytesWritten = numBytes;
    }
    return kResultOk;
}

tresult VST3_CALL MemoryStream::seek(int64 pos, int32 mode, int64* result) {
    int64 base = 0;
    if (mode == kIBSeekCur) {
        base = static_cast<int64>(cursor);
    } else if (mode == kIBSeekEnd) {
        base = static_cast<int64>(data.size());
    } else if (mode != kIBSeekSet) {
        return kInvalidArgument;
    }
    const int64 target = base + pos;
    if (target < 0) {
        return kInvalidArgument;
    }
    cursor = static_cast<std::size_t>(target);
    if (result != nullptr) {
        *result = target;
    }
    return kResultOk;
}

tresult VST3_CALL MemoryStream::tell(int64* pos) {
    if (pos == nullptr) {
        return kInvalidArgument;
    }
    *pos = static_cast<int64>(cursor);
    return kResultOk;
}

// --- parameter changes ------------------------------------------------------------------------

tresult VST3_CALL ValueQueue::queryInterface(const char* iid, void** obj) {
    return answerUnknown(this, iid, obj);
}

tresult VST3_CALL ValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    if (index < 0 || index >= count) {
        return kResultFalse;
    }
    sampleOffset = offsets[index];
    value = values[index];
    return kResultOk;
}

tresult VST3_CALL ValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    if (count >= kPoints) {
        return kResultFalse;
    }
    // Points stay in offset order; a second point at one offset replaces the first.
    int32 at = count;
    while (at > 0 && offsets[at - 1] > sampleOffset) {
        --at;
    }
    if (at > 0 && offsets[at - 1] == sampleOffset) {
        values[at - 1] = value;
        index = at - 1;
        return kResultOk;
    }
    for (int32 i = count; i > at; --i) {
        offsets[i] = offsets[i - 1];
        values[i] = values[i - 1];
    }
    offsets[at] = sampleOffset;
    values[at] = value;
    ++count;
    index = at;
    return kResultOk;
}

tresult VST3_CALL ParameterChangeList::queryInterface(const char* iid, void** obj) {
    return answerUnknown(this, iid, obj);
}

IParamValueQueue* VST3_CALL ParameterChangeList::getParameterData(int32 index) {
    return index >= 0 && index < count ? &queues[index] : nullptr;
}

IParamValueQueue* VST3_CALL ParameterChangeList::addParameterData(const ParamID& id, int32& index) {
    for (int32 i = 0; i < count; ++i) {
        if (queues[i].id == id) {
            index = i;
            return &queues[i];
        }
    }
    if (count >= kQueues) {
        return nullptr;
    }
    queues[count].id = id;
    queues[count].count = 0;
    index = count;
    return &queues[count++];
}

bool ParameterChangeList::add(ParamID id, int32 offset, ParamValue value) {
    int32 index = 0;
    IParamValueQueue* queue = addParameterData(id, index);
    return queue != nullptr && queue->addPoint(offset, value, index) == kResultOk;
}

// --- events ---------------------------------------------------------------------------------

tresult VST3_CALL EventList::queryInterface(const char* iid, void** obj) {
    return answer<IEventList>(this, iid, obj);
}

tresult VST3_CALL EventList::getEvent(int32 index, Event& e) {
    if (index < 0 || index >= count) {
        return kInvalidArgument;
    }
    e = events[index];
    return kResultOk;
}

tresult VST3_CALL EventList::addEvent(Event& e) {
    if (count >= kCapacity) {
        return kResultFalse;
    }
    events[count++] = e;
    return kResultOk;
}

// --- component handler --------------------------------------------------------------------

tresult VST3_CALL ComponentHandler::queryInterface(const char* iid, void** obj) {
    return answer<IComponentHandler>(this, iid, obj);
}

void ComponentHandler::record(const Call& call) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(call);
}

tresult VST3_CALL ComponentHandler::beginEdit(ParamID id) {
    record({'b', id, 0.0, 0});
    return kResultOk;
}

tresult VST3_CALL ComponentHandler::performEdit(ParamID id, ParamValue valueNormalized) {
    record({'p', id, valueNormalized, 0});
    return kResultOk;
}

tresult VST3_CALL ComponentHandler::endEdit(ParamID id) {
    record({'e', id, 0.0, 0});
    return kResultOk;
}

tresult VST3_CALL ComponentHandler::restartComponent(int32 flags) {
    record({'r', 0, 0.0, flags});
    return kResultOk;
}

std::vector<ComponentHandler::Call> ComponentHandler::calls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

void ComponentHandler::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
}

// --- host application -----------------------------------------------------------------------

tresult VST3_CALL HostApplication::queryInterface(const char* iid, void** obj) {
    const tresult result = answer<IHostApplication>(this, iid, obj);
    if (result != kResultOk && iid != nullptr) {
        char hex[33];
        halvo::vst3::uidToHex(iid, hex);
        std::lock_guard<std::mutex> lock(mutex);
        unknown.emplace_back(hex);
    }
    return result;
}

tresult VST3_CALL HostApplication::getName(char16* name) {
    if (name == nullptr) {
        return kInvalidArgument;
    }
    halvo::vst3::toUtf16("halvo host", name, 128);
    return kResultOk;
}

tresult VST3_CALL HostApplication::createInstance(char* cid, char* iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    *obj = nullptr;
    if (IMessage::iid.matches(cid) && IMessage::iid.matches(iid)) {
        *obj = static_cast<IMessage*>(new Message());
        return kResultOk;
    }
    if (IAttributeList::iid.matches(cid) && IAttributeList::iid.matches(iid)) {
        *obj = static_cast<IAttributeList*>(new AttributeList());
        return kResultOk;
    }
    return kResultFalse;
}

std::vector<std::string> HostApplication::unknownQueries() const {
    std::lock_guard<std::mutex> lock(mutex);
    return unknown;
}

// --- plug-in frame and run loop -------------------------------------------------------------

tresult VST3_CALL PlugFrame::queryInterface(const char* iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    if (IPlugFrame::iid.matches(iid) || FUnknown::iid.matches(iid)) {
        addRef();
        *obj = static_cast<IPlugFrame*>(this);
        return kResultOk;
    }
#if !defined(_WIN32)
    if (IRunLoop::iid.matches(iid)) {
        addRef();
        *obj = static_cast<IRunLoop*>(this);
        return kResultOk;
    }
#endif
    *obj = nullptr;
    return kNoInterface;
}

tresult VST3_CALL PlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
    if (view == nullptr || newSize == nullptr) {
        return kInvalidArgument;
    }
    ++resizeCount;
    lastSize = *newSize;
    return view->onSize(newSize);
}

tresult VST3_CALL PlugFrame::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
    if (handler == nullptr || fd < 0) {
        return kInvalidArgument;
    }
    handlers.push_back({handler, fd});
    return kResultOk;
}

tresult VST3_CALL PlugFrame::unregisterEventHandler(IEventHandler* handler) {
    const auto before = handlers.size();
    std::erase_if(handlers, [handler](const Handler& h) { return h.handler == handler; });
    return handlers.size() != before ? kResultOk : kInvalidArgument;
}

tresult VST3_CALL PlugFrame::registerTimer(ITimerHandler* handler, TimerInterval ms) {
    if (handler == nullptr) {
        return kInvalidArgument;
    }
    const auto interval = std::chrono::milliseconds(std::max<TimerInterval>(ms, 1));
    timers.push_back({handler, interval, std::chrono::steady_clock::now() + interval});
    return kResultOk;
}

tresult VST3_CALL PlugFrame::unregisterTimer(ITimerHandler* handler) {
    const auto before = timers.size();
    std::erase_if(timers, [handler](const Timer& t) { return t.handler == handler; });
    return timers.size() != before ? kResultOk : kInvalidArgument;
}

void PlugFrame::runIdle() {
    const auto now = std::chrono::steady_clock::now();
    // A handler may unregister itself or others while it runs: work on a copy.
    std::vector<Timer> due;
    for (Timer& t : timers) {
        if (t.due <= now) {
            t.due = now + t.interval;
            due.push_back(t);
        }
    }
    for (const Timer& t : due) {
        const bool still = std::any_of(timers.begin(), timers.end(),
                                       [&](const Timer& x) { return x.handler == t.handler; });
        if (still) {
            t.handler->onTimer();
        }
    }
#if !defined(_WIN32)
    const std::vector<Handler> ready = handlers;
    for (const Handler& h : ready) {
        pollfd p{h.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            h.handler->onFDIsSet(h.fd);
        }
    }
#endif
}

} // namespace halvo::host::vst3
