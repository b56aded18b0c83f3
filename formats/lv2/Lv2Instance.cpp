// The LV2 instance: ports in, the processor, ports out, and the bypass that keeps the latency.
#include "Lv2Instance.h"

#include "formats/common/BypassFade.h"
#include "frame/Capacities.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace halvo::lv2 {

namespace {

const LV2_URID_Map* findMap(const LV2_Feature* const* features) {
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, LV2_URID__map) == 0 && (*f)->data != nullptr) {
            return static_cast<const LV2_URID_Map*>((*f)->data);
        }
    }
    return nullptr;
}

// A text chunk ends with an empty record (two NULs after its id); a cut one does not. Other
// bytes go to the processor, which reads the legacy float chunk or refuses them.
bool isWholeChunk(const unsigned char* data, std::size_t size) {
    constexpr std::size_t kIdSize = sizeof kUniqueId;
    if (size < kIdSize || std::memcmp(data, &kUniqueId, kIdSize) != 0) {
        return true;
    }
    for (std::size_t i = kIdSize; i + 1 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0) {
            return true;
        }
    }
    return false;
}

bool sameBits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The settings file of the controller map lives in the bundle, beside Halvo.so.
std::string settingsPathIn(const char* bundlePath) {
    std::string path = bundlePath != nullptr ? bundlePath : "";
    if (path.empty()) {
        return path;
    }
    if (path.back() != '/') {
        path += '/';
    }
    return path + "Halvo.ini";
}

} // namespace

Lv2Instance* Lv2Instance::create(double rate, const char* bundlePath,
                                 const LV2_Feature* const* features) {
    const LV2_URID_Map* map = findMap(features);
    if (!std::isfinite(rate) || rate < Processor::kMinSampleRate ||
        rate > Processor::kMaxSampleRate) {
        return nullptr;
    }
    const std::string settings = settingsPathIn(bundlePath);
    ProcessorSetup setup;
    setup.alignment = Alignment::Aligned;
    setup.factoryPrograms = true;
    setup.settingsPath = settings.empty() ? nullptr : settings.c_str();
    auto* instance = new (std::nothrow) Lv2Instance(setup, map);
    if (instance == nullptr) {
        return nullptr;
    }
    instance->proc.setSampleRate(rate);
    instance->delayFrames = std::max(0, instance->proc.latency());
    instance->ringSize = instance->delayFrames + 1;
    for (auto& channel : instance->ring) {
        channel.reset(new (std::nothrow) float[static_cast<std::size_t>(instance->ringSize)]());
        if (!channel) {
            delete instance;
            return nullptr;
        }
    }
    instance->fadeStep = static_cast<float>(1.0 / std::max(1.0, rate * kFadeSeconds));
    return instance;
}

Lv2Instance::Lv2Instance(const ProcessorSetup& setup, const LV2_URID_Map* map) : proc(setup) {
    // A host without urid:map (lv2apply) gets neither MIDI nor state: both need the ids.
    if (map != nullptr) {
        midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
        atomChunk = map->map(map->handle, LV2_ATOM__Chunk);
        stateKey = map->map(map->handle, kStateKeyUri);
    }
    // What the ports would hold if they showed the processor as it starts.
    for (std::uint32_t i = 0; i < kControlPortCount; ++i) {
        const ControlPort& port = kControlPorts[i];
        if (port.param >= 0) {
            lastSeen[i] = exactPortValue(port, proc.getParameter(port.param));
        } else if (kFirstParamPort + i == kModePort) {
            lastSeen[i] = static_cast<float>(static_cast<std::int32_t>(proc.mode()));
        } else {
            lastSeen[i] = 1.0f;
        }
    }
}

Lv2Instance::~Lv2Instance() = default;

void Lv2Instance::connect(std::uint32_t port, void* data) {
    switch (port) {
    case kInLeft:
    case kInRight:
        in[port - kInLeft] = static_cast<const float*>(data);
        return;
    case kOutLeft:
    case kOutRight:
        out[port - kOutLeft] = static_cast<float*>(data);
        return;
    case kMidiIn:
        midiIn = static_cast<const LV2_Atom_Sequence*>(data);
        return;
    case kLatencyPort:
        latencyOut = static_cast<float*>(data);
        return;
    default:
        if (port >= kFirstParamPort && port < kFirstParamPort + kControlPortCount) {
            controls[port - kFirstParamPort] = static_cast<const float*>(data);
        } else if (port >= kFirstShownPort && port < kPortCount) {
            shownOut[port - kFirstShownPort] = static_cast<float*>(data);
        }
        return;
    }
}

void Lv2Instance::activate() {
    proc.reset();
    for (auto& channel : ring) {
        std::fill_n(channel.get(), ringSize, 0.0f);
    }
    ringPos = 0;
    started = false;
}

void Lv2Instance::applyControls() {
    const bool resync = resyncPorts.exchange(false, std::memory_order_acquire);
    for (std::uint32_t i = 0; i < kControlPortCount; ++i) {
        if (controls[i] == nullptr) {
            continue;
        }
        const float p = *controls[i];
        if (sameBits(p, lastSeen[i])) {
            continue;
        }
        lastSeen[i] = p;
        if (resync) {
            continue;
        }
        const ControlPort& port = kControlPorts[i];
        if (port.param >= 0) {
            proc.setParameter(port.param, portToValue(port, p));
        } else if (kFirstParamPort + i == kModePort) {
            proc.setMode(portToValue(port, p) >= 0.5f ? Mode::Precise : Mode::Classic);
        }
    }
}

std::int32_t Lv2Instance::collectMidi(std::uint32_t frames) {
    if (midiIn == nullptr || midiEvent == 0 || midiIn->atom.size < sizeof(LV2_Atom_Sequence_Body)) {
        return 0;
    }
    const std::int64_t last = frames > 0 ? static_cast<std::int64_t>(frames) - 1 : 0;
    std::int32_t count = 0;
    std::int64_t previous = 0;
    LV2_ATOM_SEQUENCE_FOREACH(midiIn, ev) {
        if (count == kMaxEvents) {
            break;
        }
        if (ev->body.type != midiEvent || ev->body.size < 1 || ev->body.size > 3) {
            continue;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body));
        std::int64_t frame = std::clamp<std::int64_t>(ev->time.frames, 0, last);
        frame = std::max(frame, previous);
        previous = frame;
        MidiEvent& e = events[static_cast<std::size_t>(count++)];
        e.frame = static_cast<std::int32_t>(frame);
        for (std::uint32_t b = 0; b < 3; ++b) {
            e.bytes[b] = b < ev->body.size ? bytes[b] : 0;
        }
    }
    return count;
}

void Lv2Instance::pushDry(const float* const* input, std::int32_t frames) {
    // Only the last ringSize frames can ever be read back.
    const std::int32_t skip = std::max(0, frames - ringSize);
    ringPos = (ringPos + skip) % ringSize;
    for (std::int32_t t = skip; t < frames; ++t) {
        ring[0][static_cast<std::size_t>(ringPos)] = input[0][t];
        ring[1][static_cast<std::size_t>(ringPos)] = input[1][t];
        ringPos = ringPos + 1 == ringSize ? 0 : ringPos + 1;
    }
}

void Lv2Instance::showParameters() {
    for (std::size_t i = 0; i < shownOut.size(); ++i) {
        if (shownOut[i] != nullptr) {
            const ControlPort& port = kControlPorts[i];
            *shownOut[i] = valueToPort(port, proc.getParameter(port.param));
        }
    }
}

void Lv2Instance::run(std::uint32_t frames) {
    if (latencyOut != nullptr) {
        *latencyOut = static_cast<float>(proc.latency());
    }
    applyControls();
    const std::int32_t count = collectMidi(frames);
    if (frames == 0) {
        // Nothing to render: the events act at the start of the next block.
        if (count > 0) {
            proc.queueEvents(events.data(), count);
        }
        showParameters();
        return;
    }
    if (in[0] == nullptr || in[1] == nullptr || out[0] == nullptr || out[1] == nullptr) {
        showParameters();
        return;
    }
    renderBlock(frames, count);
    showParameters();
}

void Lv2Instance::renderBlock(std::uint32_t frames, std::int32_t count) {
    const float* enabledPort = controls[kEnabledPort - kFirstParamPort];
    const bool enabled = enabledPort == nullptr || *enabledPort > 0.0f;
    if (!started) {
        wetGain = enabled ? 1.0f : 0.0f;
        started = true;
    }
    if (enabled && wetGain == 1.0f) {
        pushDry(in.data(), static_cast<std::int32_t>(frames));
        proc.process(in.data(), out.data(), static_cast<std::int32_t>(frames), events.data(),
                     count);
        return;
    }
    // Bypassed or fading: the processor keeps running, the dry input comes out delayed by the
    // latency, so that the track never shifts.
    const float target = enabled ? 1.0f : 0.0f;
    std::int32_t e = 0;
    for (std::int32_t c0 = 0; c0 < static_cast<std::int32_t>(frames); c0 += kBypassChunk) {
        const std::int32_t len = std::min(kBypassChunk, static_cast<std::int32_t>(frames) - c0);
        for (std::int32_t t = 0; t < len; ++t) {
            const std::int32_t read = (ringPos + ringSize - delayFrames) % ringSize;
            for (std::size_t ch = 0; ch < 2; ++ch) {
                ring[ch][static_cast<std::size_t>(ringPos)] = in[ch][c0 + t];
                dry[ch][static_cast<std::size_t>(t)] = ring[ch][static_cast<std::size_t>(read)];
            }
            ringPos = ringPos + 1 == ringSize ? 0 : ringPos + 1;
        }
        std::int32_t n = 0;
        while (e + n < count && events[static_cast<std::size_t>(e + n)].frame < c0 + len) {
            events[static_cast<std::size_t>(e + n)].frame -= c0;
            ++n;
        }
        const float* ins[2] = {in[0] + c0, in[1] + c0};
        float* outs[2] = {out[0] + c0, out[1] + c0};
        proc.process(ins, outs, len, events.data() + e, n);
        e += n;
        for (std::int32_t t = 0; t < len; ++t) {
            wetGain = formats::fadeToward(wetGain, target, fadeStep);
            for (std::size_t ch = 0; ch < 2; ++ch) {
                const float d = dry[ch][static_cast<std::size_t>(t)];
                outs[ch][t] = d + wetGain * (outs[ch][t] - d);
            }
        }
    }
}

LV2_State_Status Lv2Instance::save(LV2_State_Store_Function store, LV2_State_Handle handle) {
    if (stateKey == 0) {
        return LV2_STATE_ERR_NO_FEATURE;
    }
    const unsigned char* data = nullptr;
    const std::int32_t size = proc.getState(&data, false, true);
    if (data == nullptr || size <= 0) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    return store(handle, stateKey, data, static_cast<std::size_t>(size), atomChunk,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Lv2Instance::restore(LV2_State_Retrieve_Function retrieve,
                                      LV2_State_Handle handle) {
    if (stateKey == 0) {
        return LV2_STATE_ERR_NO_FEATURE;
    }
    std::size_t size = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    const void* data = retrieve(handle, stateKey, &size, &type, &flags);
    if (data == nullptr) {
        return LV2_STATE_ERR_NO_PROPERTY;
    }
    if (type != atomChunk || size == 0 || size > 0x7fffffff) {
        return LV2_STATE_ERR_BAD_TYPE;
    }
    // The processor reads what records a text chunk holds; a state must be whole to be ours.
    if (!isWholeChunk(static_cast<const unsigned char*>(data), size) ||
        !proc.setState(data, static_cast<std::int32_t>(size), false, true)) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    resyncPorts.store(true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}

} // namespace halvo::lv2
