// The CLAP adapter over halvo::Processor: events of a block become neutral MIDI events at
// their frames, parameter events cut the block where they act, the editor's edits reach the
// host as output events, and a bypass delays the dry signal by the latency it keeps.
#include "HalvoClap.h"

#include "frame/Capacities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>

namespace halvo::clapfmt {

namespace {

void copyText(char* out, std::size_t capacity, const char* text) {
    if (capacity == 0) {
        return;
    }
    std::snprintf(out, capacity, "%s", text != nullptr ? text : "");
}

// The bypass follows the processor's chunk as a record of its own (none: not bypassed), as
// in the VST 3 plug-in's state, so that a state moves between the two.
constexpr char kBypassRecord[] = "Bypass=1"; // written with its NUL

bool isHostParam(clap::Id id) {
    return id < static_cast<clap::Id>(Processor::kParamCount);
}

} // namespace

HalvoClap::HalvoClap(const clap::Host* host, const char* settingsPath) : host(host) {
    ProcessorSetup setup;
    setup.alignment = Alignment::Aligned;
    setup.factoryPrograms = true;
    setup.settingsPath = settingsPath;
    setup.listener = this;
    processor = std::make_unique<Processor>(setup);
    initialMode = processor->mode();
    wire();
}

HalvoClap::~HalvoClap() {
    deleteEditor(); // after deactivation: no block can be showing a value in it
    processor->setListener(nullptr);
}

bool HalvoClap::onMain() const {
    return threads == nullptr || threads->isMainThread(host);
}

// --- lifecycle -------------------------------------------------------------------------------

bool HalvoClap::init() {
    auto ext = [this](const char* id) { return host->getExtension(host, id); };
    threads = static_cast<const clap::HostThreadCheck*>(ext(clap::kExtThreadCheck));
    hostParams = static_cast<const clap::HostParams*>(ext(clap::kExtParams));
    hostLatency = static_cast<const clap::HostLatency*>(ext(clap::kExtLatency));
    hostTimer = static_cast<const clap::HostTimerSupport*>(ext(clap::kExtTimerSupport));
    hostFd = static_cast<const clap::HostPosixFdSupport*>(ext(clap::kExtPosixFdSupport));
    return true;
}

void HalvoClap::allocateBuffers(std::uint32_t maxFrames) {
    // Room for the longest latency of either mode, so a Mode change never outgrows it.
    const Mode kept = processor->mode();
    std::uint32_t longest = 0;
    for (Mode m : {Mode::Classic, Mode::Precise}) {
        processor->setMode(m);
        longest = std::max(longest, static_cast<std::uint32_t>(std::max(processor->latency(), 0)));
    }
    processor->setMode(kept);
    const std::size_t ring = static_cast<std::size_t>(longest) + maxFrames + 1;
    for (int c = 0; c < 2; ++c) {
        dryRing[c].assign(ring, 0.0f);
        scratch[c].assign(maxFrames, 0.0f);
    }
    silence.assign(maxFrames, 0.0f);
    ringPos = 0;
}

bool HalvoClap::activate(double sampleRate, std::uint32_t /*minFrames*/, std::uint32_t maxFrames) {
    if (active || !onMain() || !std::isfinite(sampleRate) || sampleRate <= 0.0 || maxFrames == 0 ||
        maxFrames > (1u << 20)) {
        return false;
    }
    processor->setSampleRate(sampleRate);
    processor->setMaxBlock(static_cast<std::int32_t>(maxFrames));
    processor->reset();
    maxBlock = maxFrames;
    try {
        allocateBuffers(maxFrames);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const auto now = static_cast<std::uint32_t>(std::max(processor->latency(), 0));
    const bool changed = now != activeLatency;
    activeLatency = now;
    held.fill(0);
    bypassMix = bypass.load(std::memory_order_relaxed);
    active = true;
    if (changed && hostLatency != nullptr) {
        hostLatency->changed(host);
    }
    return true;
}

void HalvoClap::deactivate() {
    if (!onMain()) {
        return;
    }
    processing = false;
    active = false;
}

bool HalvoClap::startProcessing() {
    if (!active) {
        return false;
    }
    processing = true;
    return true;
}

void HalvoClap::stopProcessing() {
    processing = false;
}

void HalvoClap::reset() {
    if (!active) {
        return;
    }
    processor->reset();
    for (auto& ring : dryRing) {
        std::fill(ring.begin(), ring.end(), 0.0f);
    }
    held.fill(0);
    bypassMix = bypass.load(std::memory_order_relaxed);
}

void HalvoClap::onMainThread() {}

// --- parameters ------------------------------------------------------------------------------

double HalvoClap::plainOf(std::int32_t index, float normalised) const {
    const std::int32_t steps = processor->parameterSteps(index);
    if (steps >= 2) {
        return std::round(static_cast<double>(normalised) * (steps - 1));
    }
    return normalised;
}

bool HalvoClap::paramInfo(std::uint32_t index, clap::ParamInfo* info) const {
    if (info == nullptr || index >= static_cast<std::uint32_t>(kClapParamCount)) {
        return false;
    }
    std::memset(info, 0, sizeof *info);
    info->id = index;
    info->cookie = nullptr;
    copyText(info->module, sizeof info->module, "");
    info->flags = clap::kParamIsAutomatable;
    const auto i = static_cast<std::int32_t>(index);
    if (i < Processor::kParamCount) {
        copyText(info->name, sizeof info->name, processor->parameterName(i));
        const std::int32_t steps = processor->parameterSteps(i);
        info->minValue = 0.0;
        info->maxValue = steps >= 2 ? steps - 1 : 1.0;
        info->defaultValue = plainOf(i, processor->parameterDefault(i));
        if (steps >= 2) {
            info->flags |= clap::kParamIsStepped;
        }
        return true;
    }
    info->flags |= clap::kParamIsStepped;
    info->minValue = 0.0;
    if (i == kModeId) {
        copyText(info->name, sizeof info->name, "Mode");
        info->maxValue = 1.0;
        info->defaultValue = initialMode == Mode::Precise ? 1.0 : 0.0; // a fresh instance's
    } else if (i == kBypassId) {
        copyText(info->name, sizeof info->name, "Bypass");
        info->flags |= clap::kParamIsBypass;
        info->maxValue = 1.0;
        info->defaultValue = 0.0;
    } else {
        copyText(info->name, sizeof info->name, "Program");
        info->maxValue = Processor::kProgramCount - 1;
        info->defaultValue = 0.0;
    }
    return true;
}

bool HalvoClap::paramValue(clap::Id id, double* value) {
    if (value == nullptr) {
        return false;
    }
    if (isHostParam(id)) {
        const auto i = static_cast<std::int32_t>(id);
        *value = plainOf(i, processor->getParameter(i));
    } else if (id == static_cast<clap::Id>(kModeId)) {
        *value = processor->mode() == Mode::Precise ? 1.0 : 0.0;
    } else if (id == static_cast<clap::Id>(kBypassId)) {
        *value = bypass.load(std::memory_order_relaxed) > 0.5f ? 1.0 : 0.0;
    } else if (id == kProgramId) {
        *value = processor->currentProgram();
    } else {
        return false;
    }
    return true;
}

bool HalvoClap::valueToText(clap::Id id, double value, char* text, std::uint32_t capacity) const {
    if (text == nullptr || capacity == 0 || !std::isfinite(value)) {
        return false;
    }
    if (isHostParam(id)) {
        const auto i = static_cast<std::int32_t>(id);
        const std::int32_t steps = processor->parameterSteps(i);
        double norm = steps >= 2 ? value / (steps - 1) : value;
        norm = std::clamp(norm, 0.0, 1.0);
        char number[64] = {};
        processor->parameterText(i, static_cast<float>(norm), number, sizeof number);
        const char* unit = processor->parameterUnit(i);
        if (unit != nullptr && unit[0] != 0) {
            std::snprintf(text, capacity, "%s %s", number, unit);
        } else {
            copyText(text, capacity, number);
        }
        return true;
    }
    const bool on = value >= 0.5;
    if (id == static_cast<clap::Id>(kModeId)) {
        copyText(text, capacity, on ? "Precise" : "Classic");
    } else if (id == static_cast<clap::Id>(kBypassId)) {
        copyText(text, capacity, on ? "on" : "off");
    } else if (id == kProgramId) {
        const auto p = static_cast<std::int32_t>(
            std::clamp(std::round(value), 0.0, double(Processor::kProgramCount - 1)));
        copyText(text, capacity, processor->programName(p));
    } else {
        return false;
    }
    return true;
}

bool HalvoClap::textToValue(clap::Id id, const char* text, double* value) const {
    if (text == nullptr || value == nullptr) {
        return false;
    }
    const std::string_view t(text);
    if (isHostParam(id)) {
        const auto i = static_cast<std::int32_t>(id);
        float norm = 0.0f;
        bool ok = processor->parseParameterText(i, text, norm);
        if (!ok) {
            // What valueToText wrote: the number, then its unit.
            const char* unit = processor->parameterUnit(i);
            const std::size_t u = unit != nullptr ? std::strlen(unit) : 0;
            if (u > 0 && t.size() > u && t.substr(t.size() - u) == unit) {
                std::string_view number = t.substr(0, t.size() - u);
                while (!number.empty() && number.back() == ' ') {
                    number.remove_suffix(1);
                }
                char buffer[64] = {};
                if (number.size() < sizeof buffer) {
                    std::memcpy(buffer, number.data(), number.size());
                    ok = processor->parseParameterText(i, buffer, norm);
                }
            }
        }
        if (!ok || !std::isfinite(norm)) {
            return false;
        }
        *value = plainOf(i, std::clamp(norm, 0.0f, 1.0f));
        return true;
    }
    auto is = [&](const char* word) {
        return t.size() == std::strlen(word) &&
               std::equal(t.begin(), t.end(), word, [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    };
    if (id == static_cast<clap::Id>(kModeId) || id == static_cast<clap::Id>(kBypassId)) {
        if (is("classic") || is("off") || is("0")) {
            *value = 0.0;
        } else if (is("precise") || is("on") || is("1")) {
            *value = 1.0;
        } else {
            return false;
        }
        return true;
    }
    if (id == kProgramId) {
        // A program's name (the first that has it), or its number from 1.
        for (std::int32_t p = 0; p < Processor::kProgramCount; ++p) {
            if (t == processor->programName(p)) {
                *value = p;
                return true;
            }
        }
        int number = 0;
        char rest = 0;
        if (std::sscanf(text, "%d%c", &number, &rest) == 1 && number >= 1 &&
            number <= Processor::kProgramCount) {
            *value = number - 1;
            return true;
        }
    }
    return false;
}

void HalvoClap::pushParam(const clap::OutputEvents* out, std::int32_t index, double value,
                          std::uint32_t time) const {
    if (out == nullptr) {
        return;
    }
    clap::EventParamValue e{};
    e.header = {sizeof e, time, clap::kCoreEventSpace, clap::kEventParamValue, 0};
    e.paramId = static_cast<clap::Id>(index);
    e.cookie = nullptr;
    e.noteId = -1;
    e.portIndex = e.channel = e.key = -1;
    e.value = value;
    out->tryPush(out, &e.header);
}

// One parameter event, applied now. A value that is not finite is dropped; one outside the
// range is taken at the nearest end.
void HalvoClap::applyParam(const clap::EventParamValue& e, const clap::OutputEvents* out,
                           std::uint32_t time) {
    if (!std::isfinite(e.value)) {
        return;
    }
    if (isHostParam(e.paramId)) {
        const auto i = static_cast<std::int32_t>(e.paramId);
        const std::int32_t steps = processor->parameterSteps(i);
        const double norm = steps >= 2 ? e.value / (steps - 1) : e.value;
        processor->setParameter(i, static_cast<float>(std::clamp(norm, 0.0, 1.0)));
    } else if (e.paramId == static_cast<clap::Id>(kModeId)) {
        const Mode m = e.value >= 0.5 ? Mode::Precise : Mode::Classic;
        if (m != processor->mode()) {
            processor->setMode(m);
            if (active && static_cast<std::uint32_t>(processor->latency()) != activeLatency) {
                host->requestRestart(host); // the new latency is reported at reactivation
            }
        }
    } else if (e.paramId == static_cast<clap::Id>(kBypassId)) {
        bypass.store(e.value >= 0.5 ? 1.0f : 0.0f, std::memory_order_relaxed);
    } else if (e.paramId == kProgramId) {
        const auto p = static_cast<std::int32_t>(
            std::clamp(std::round(e.value), 0.0, double(Processor::kProgramCount - 1)));
        processor->setProgram(p);
        // The program's values replace the parameters': the host hears of each.
        for (std::int32_t i = 0; i < Processor::kParamCount; ++i) {
            pushParam(out, i, plainOf(i, processor->getParameter(i)), time);
        }
    }
}

// Listener calls made on the thread of a block or flush (MIDI controllers) go straight to its
// output list; no thread-local storage, whose first use on a thread may allocate.
void HalvoClap::beginBlock(const clap::OutputEvents* out) {
    blockOut = out;
    blockTime = 0;
    blockThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void HalvoClap::endBlock() {
    blockThread.store(std::thread::id(), std::memory_order_relaxed);
    blockOut = nullptr;
}

void HalvoClap::pushUiEvents(const clap::OutputEvents* out, std::uint32_t time) {
    if (out == nullptr) {
        return; // kept for a call that has an output list
    }
    std::uint32_t tail = uiTail.load(std::memory_order_relaxed);
    const std::uint32_t head = uiHead.load(std::memory_order_acquire);
    while (tail != head) {
        const UiEvent& u = uiQueue[tail % kUiQueueSize];
        if (u.type == clap::kEventParamValue) {
            pushParam(out, u.index, plainOf(u.index, u.value), time);
        } else if (out != nullptr) {
            clap::EventParamGesture g{};
            g.header = {sizeof g, time, clap::kCoreEventSpace, u.type, 0};
            g.paramId = static_cast<clap::Id>(u.index);
            out->tryPush(out, &g.header);
        }
        ++tail;
    }
    uiTail.store(tail, std::memory_order_release);
}

void HalvoClap::flush(const clap::InputEvents* in, const clap::OutputEvents* out) {
    // Never during process (the host's promise): on the audio thread while active, else on
    // the main thread.
    beginBlock(out);
    const std::uint32_t count = in != nullptr ? in->size(in) : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const clap::EventHeader* h = in->get(in, i);
        if (h != nullptr && h->spaceId == clap::kCoreEventSpace &&
            h->type == clap::kEventParamValue && h->size >= sizeof(clap::EventParamValue)) {
            applyParam(*reinterpret_cast<const clap::EventParamValue*>(h), out, 0);
        }
    }
    pushUiEvents(out, 0);
    endBlock();
}

// --- the listener: editor edits (main thread) and MIDI controllers (audio thread) ---------------

void HalvoClap::parameterAutomated(std::int32_t index, float value) {
    if (blockThread.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        pushParam(blockOut, index, plainOf(index, value), blockTime); // a controller, in a block
        return;
    }
    const std::uint32_t head = uiHead.load(std::memory_order_relaxed);
    if (head - uiTail.load(std::memory_order_acquire) < kUiQueueSize) {
        uiQueue[head % kUiQueueSize] = UiEvent{clap::kEventParamValue, index, value};
        uiHead.store(head + 1, std::memory_order_release);
    }
    if (hostParams != nullptr) {
        hostParams->requestFlush(host);
    }
}

void HalvoClap::beginEdit(std::int32_t index) {
    const std::uint32_t head = uiHead.load(std::memory_order_relaxed);
    if (head - uiTail.load(std::memory_order_acquire) < kUiQueueSize) {
        uiQueue[head % kUiQueueSize] = UiEvent{clap::kEventParamGestureBegin, index, 0.0f};
        uiHead.store(head + 1, std::memory_order_release);
    }
}

void HalvoClap::endEdit(std::int32_t index) {
    const std::uint32_t head = uiHead.load(std::memory_order_relaxed);
    if (head - uiTail.load(std::memory_order_acquire) < kUiQueueSize) {
        uiQueue[head % kUiQueueSize] = UiEvent{clap::kEventParamGestureEnd, index, 0.0f};
        uiHead.store(head + 1, std::memory_order_release);
    }
    if (hostParams != nullptr) {
        hostParams->requestFlush(host);
    }
}

// --- processing ----------------------------------------------------------------------------------

// A CLAP note as the MIDI a keyboard would send. A note-off whose channel or key is a
// wildcard (-1) ends every key still down that it matches.
void HalvoClap::queueNote(std::uint8_t status, std::int16_t channel, std::int16_t key,
                          std::uint8_t velocity, std::uint32_t frame) {
    auto send = [&](int c, int k) {
        held[static_cast<std::size_t>(c * 128 + k)] = status == 0x90 ? 1 : 0;
        if (midiCount < static_cast<std::int32_t>(midi.size())) {
            MidiEvent& m = midi[static_cast<std::size_t>(midiCount++)];
            m.frame = static_cast<std::int32_t>(frame);
            m.bytes[0] = static_cast<std::uint8_t>(status | c);
            m.bytes[1] = static_cast<std::uint8_t>(k);
            m.bytes[2] = velocity;
        }
    };
    const bool anyChannel = channel < 0 || channel > 15;
    const bool anyKey = key < 0 || key > 127;
    if (status == 0x90 || (!anyChannel && !anyKey)) {
        send(anyChannel ? 0 : channel, key);
        return;
    }
    for (int c = anyChannel ? 0 : channel; c <= (anyChannel ? 15 : channel); ++c) {
        for (int k = anyKey ? 0 : key; k <= (anyKey ? 127 : key); ++k) {
            if (held[static_cast<std::size_t>(c * 128 + k)] != 0) {
                send(c, k);
            }
        }
    }
}

void HalvoClap::runSegment(const float* const* in, float* const* out, std::uint32_t from,
                           std::uint32_t to) {
    std::int32_t first = 0;
    const std::size_t ring = dryRing[0].size();
    for (std::uint32_t start = from; start < to;) {
        const std::uint32_t n = std::min(to - start, maxBlock);
        // The dry input first: in place, the processor overwrites it.
        const std::uint32_t writeAt = ringPos;
        for (int c = 0; c < 2; ++c) {
            for (std::uint32_t k = 0; k < n; ++k) {
                dryRing[c][(writeAt + k) % ring] = in[c][start + k];
            }
        }
        ringPos = static_cast<std::uint32_t>((ringPos + n) % ring);
        // This piece's MIDI, its frames counted from the piece's start.
        std::int32_t last = first;
        const auto offset = static_cast<std::int32_t>(start - from);
        while (last < midiCount && midi[static_cast<std::size_t>(last)].frame < offset + int(n)) {
            midi[static_cast<std::size_t>(last)].frame -= offset;
            ++last;
        }
        const float* ins[2] = {in[0] + start, in[1] + start};
        float* outs[2] = {out[0] + start, out[1] + start};
        blockTime = start;
        processor->process(ins, outs, static_cast<std::int32_t>(n), midi.data() + first,
                           last - first);
        first = last;

        const float target = bypass.load(std::memory_order_relaxed);
        if (bypassMix != 0.0f || target != 0.0f) {
            const float step = 1.0f / static_cast<float>(kBypassFadeFrames);
            for (std::uint32_t k = 0; k < n; ++k) {
                bypassMix = formats::fadeToward(bypassMix, target, step);
                const std::size_t at = (writeAt + k + ring - activeLatency % ring) % ring;
                for (int c = 0; c < 2; ++c) {
                    outs[c][k] = formats::bypassBlend(outs[c][k], dryRing[c][at], bypassMix);
                }
            }
        }
        start += n;
    }
    midiCount = 0;
}

clap::ProcessStatus HalvoClap::process(const clap::Process* block) {
    if (!active || block == nullptr || block->audioOutputsCount < 1 ||
        block->audioOutputs == nullptr) {
        return clap::kProcessError;
    }
    const std::uint32_t frames = block->framesCount;
    const clap::AudioBuffer& ob = block->audioOutputs[0];
    if (ob.data32 == nullptr || ob.channelCount < 1 || ob.data32[0] == nullptr) {
        return clap::kProcessError;
    }
    const float* in[2] = {silence.data(), silence.data()};
    if (block->audioInputsCount >= 1 && block->audioInputs != nullptr &&
        block->audioInputs[0].data32 != nullptr && block->audioInputs[0].channelCount >= 1) {
        const clap::AudioBuffer& ib = block->audioInputs[0];
        in[0] = ib.data32[0];
        in[1] = ib.channelCount >= 2 ? ib.data32[1] : ib.data32[0];
    }
    float* out[2] = {ob.data32[0], ob.channelCount >= 2 ? ob.data32[1] : scratch[1].data()};
    if (in[0] == nullptr || in[1] == nullptr || out[1] == nullptr ||
        (frames > maxBlock && (in[0] == silence.data() || out[1] == scratch[1].data()))) {
        return clap::kProcessError;
    }
    block->audioOutputs[0].constantMask = 0;

    const clap::OutputEvents* outEvents = block->outEvents;
    beginBlock(outEvents);
    pushUiEvents(outEvents, 0);
    midiCount = 0;
    std::uint32_t cursor = 0;
    const clap::InputEvents* events = block->inEvents;
    const std::uint32_t count = events != nullptr ? events->size(events) : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const clap::EventHeader* h = events->get(events, i);
        if (h == nullptr || h->spaceId != clap::kCoreEventSpace) {
            continue;
        }
        // Out of time order: acts now; past the block: at its end.
        std::uint32_t t = std::clamp(h->time, cursor, frames);
        switch (h->type) {
        case clap::kEventParamValue:
            if (h->size >= sizeof(clap::EventParamValue)) {
                if (t > cursor) {
                    runSegment(in, out, cursor, t);
                    cursor = t;
                }
                blockTime = t;
                applyParam(*reinterpret_cast<const clap::EventParamValue*>(h), outEvents, t);
            }
            break;
        case clap::kEventNoteOn:
        case clap::kEventNoteOff:
        case clap::kEventNoteChoke:
            if (h->size >= sizeof(clap::EventNote) && frames > 0) {
                const auto* n = reinterpret_cast<const clap::EventNote*>(h);
                const bool on = h->type == clap::kEventNoteOn;
                if (on && (n->key < 0 || n->key > 127)) {
                    break;
                }
                const double v = std::isfinite(n->velocity) ? n->velocity : 0.0;
                auto velocity =
                    static_cast<std::uint8_t>(std::clamp(std::lround(v * 127.0), 0L, 127L));
                if (on && velocity == 0) {
                    velocity = 1; // a note-on of velocity 0 would be read as a note-off
                }
                queueNote(on ? 0x90 : 0x80, n->channel, n->key, velocity,
                          std::min(t, frames - 1) - cursor);
            }
            break;
        case clap::kEventMidi:
            if (h->size >= sizeof(clap::EventMidi) && frames > 0 &&
                midiCount < static_cast<std::int32_t>(midi.size())) {
                const auto* m = reinterpret_cast<const clap::EventMidi*>(h);
                const std::uint8_t status = m->data[0] & 0xF0;
                if (status == 0x90 || status == 0x80) {
                    const int c = m->data[0] & 0x0F, k = m->data[1] & 0x7F;
                    held[static_cast<std::size_t>(c * 128 + k)] =
                        status == 0x90 && m->data[2] != 0 ? 1 : 0;
                }
                MidiEvent& e = midi[static_cast<std::size_t>(midiCount++)];
                e.frame = static_cast<std::int32_t>(std::min(t, frames - 1) - cursor);
                std::memcpy(e.bytes, m->data, 3);
            }
            break;
        default:
            break;
        }
    }
    runSegment(in, out, cursor, frames);
    endBlock();
    return clap::kProcessContinue;
}

// --- state -----------------------------------------------------------------------------------

bool HalvoClap::saveState(const clap::OutputStream* stream) {
    if (stream == nullptr || stream->write == nullptr || !onMain()) {
        return false;
    }
    auto writeAll = [stream](const void* bytes, std::int64_t size) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (std::int64_t done = 0; done < size;) {
            const std::int64_t n =
                stream->write(stream, p + done, static_cast<std::uint64_t>(size - done));
            if (n <= 0 || n > size - done) {
                return false;
            }
            done += n;
        }
        return true;
    };
    const unsigned char* data = nullptr;
    const std::int32_t size = processor->getState(&data, false, true);
    if (size <= 0 || !writeAll(data, size)) {
        return false;
    }
    return bypass.load(std::memory_order_relaxed) == 0.0f ||
           writeAll(kBypassRecord, sizeof kBypassRecord);
}

bool HalvoClap::loadState(const clap::InputStream* stream) {
    constexpr std::size_t kLimit = 1u << 20; // far more than any state Halvo writes
    if (stream == nullptr || stream->read == nullptr || !onMain()) {
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char piece[4096];
    for (;;) {
        const std::int64_t n = stream->read(stream, piece, sizeof piece);
        if (n < 0 || n > static_cast<std::int64_t>(sizeof piece)) {
            return false; // a read error: nothing changes
        }
        if (n == 0) {
            break;
        }
        if (bytes.size() + static_cast<std::size_t>(n) > kLimit) {
            return false;
        }
        bytes.insert(bytes.end(), piece, piece + n);
    }
    if (bytes.empty() ||
        !processor->setState(bytes.data(), static_cast<std::int32_t>(bytes.size()), false, true)) {
        return false;
    }
    const unsigned char* ours = nullptr;
    const auto chunk = static_cast<std::size_t>(processor->getState(&ours, false, true));
    const bool bypassed =
        bytes.size() >= chunk + sizeof kBypassRecord &&
        std::memcmp(bytes.data() + chunk, kBypassRecord, sizeof kBypassRecord) == 0;
    bypass.store(bypassed ? 1.0f : 0.0f, std::memory_order_relaxed);
    if (hostParams != nullptr) {
        hostParams->rescan(host, clap::kParamRescanValues | clap::kParamRescanText);
    }
    if (active && static_cast<std::uint32_t>(processor->latency()) != activeLatency) {
        host->requestRestart(host);
    }
    return true;
}

std::uint32_t HalvoClap::latency() const {
    return static_cast<std::uint32_t>(std::max(processor->latency(), 0));
}

std::uint32_t HalvoClap::tail() const {
    return static_cast<std::uint32_t>(std::max(processor->tailFrames(), 0));
}

bool HalvoClap::setRenderMode(std::int32_t mode) {
    // Halvo renders the same bits in real time and offline.
    return mode == clap::kRenderRealtime || mode == clap::kRenderOffline;
}

} // namespace halvo::clapfmt
