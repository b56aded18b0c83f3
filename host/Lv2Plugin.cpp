// The LV2 loader over lilv: one world per plug-in, the instance, its ports and presets.
#include "host/Lv2Plugin.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <serd/serd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace halvo::host {

namespace {

// The text parses as Turtle with no error, even a recoverable one.
bool isCleanTurtle(const std::string& text) {
    int errors = 0;
    SerdReader* reader =
        serd_reader_new(SERD_TURTLE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (reader == nullptr) {
        return false;
    }
    serd_reader_set_strict(reader, true);
    serd_reader_set_error_sink(
        reader,
        [](void* handle, const SerdError*) {
            ++*static_cast<int*>(handle);
            return SERD_SUCCESS;
        },
        &errors);
    const SerdStatus status =
        serd_reader_read_string(reader, reinterpret_cast<const std::uint8_t*>(text.c_str()));
    serd_reader_free(reader);
    return errors == 0 && status <= SERD_FAILURE;
}

constexpr double kOpenRate = 48000.0;        // the rate of the instance before start
constexpr std::int32_t kOpenBlock = 4096;    // and its largest block
constexpr std::size_t kAtomCapacity = 65536; // bytes of each atom port's buffer
constexpr const char* kRdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* kUnitsUnit = "http://lv2plug.in/ns/extensions/units#unit";
constexpr const char* kUnitDb = "http://lv2plug.in/ns/extensions/units#db";
constexpr const char* kStateUri = "urn:halvo:host:state";

// The URID map every instance of this loader shares: ids are never reused.
class UridMap {
public:
    LV2_URID map(const char* uri) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = ids.find(uri);
        if (it != ids.end()) {
            return it->second;
        }
        uris.emplace_back(uri);
        const auto id = static_cast<LV2_URID>(uris.size());
        ids.emplace(uris.back(), id);
        return id;
    }
    const char* unmap(LV2_URID id) {
        std::lock_guard<std::mutex> lock(mutex);
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }

private:
    std::mutex mutex;
    std::deque<std::string> uris; // elements never move, so unmap's answers stay valid
    std::unordered_map<std::string, LV2_URID> ids;
};

LV2_URID mapUri(LV2_URID_Map_Handle h, const char* uri) {
    return static_cast<UridMap*>(h)->map(uri);
}
const char* unmapUri(LV2_URID_Unmap_Handle h, LV2_URID id) {
    return static_cast<UridMap*>(h)->unmap(id);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct Port {
    enum Kind { AudioIn, AudioOut, ControlIn, ControlOut, AtomIn, AtomOut, Other };
    Kind kind = Other;
    std::uint32_t index = 0;
    std::string symbol;
    std::string name;
    float min = 0.0f, max = 1.0f, def = 0.0f;
    bool integer = false, toggled = false, decibel = false, latency = false;
    float value = 0.0f;
    std::vector<float> buffer;        // audio ports the caller does not feed, CV ports
    std::vector<std::uint64_t> atoms; // atom ports, 8-byte aligned
};

class Lv2Plugin final : public Plugin {
public:
    Lv2Plugin(LilvWorld* w, const LilvPlugin* p) : world(w), plugin(p) {
        mapFeature.handle = &urids;
        mapFeature.map = mapUri;
        unmapFeature.handle = &urids;
        unmapFeature.unmap = unmapUri;
        mapF = {LV2_URID__map, &mapFeature};
        unmapF = {LV2_URID__unmap, &unmapFeature};
        // The block lengths and rate the instance is told through the options feature.
        const LV2_URID intType = urids.map(LV2_ATOM__Int);
        const LV2_URID floatType = urids.map(LV2_ATOM__Float);
        options[0] = {LV2_OPTIONS_INSTANCE, 0,       urids.map(LV2_BUF_SIZE__minBlockLength),
                      sizeof(std::int32_t), intType, &minBlock};
        options[1] = {LV2_OPTIONS_INSTANCE, 0,       urids.map(LV2_BUF_SIZE__maxBlockLength),
                      sizeof(std::int32_t), intType, &maxFrames};
        options[2] = {LV2_OPTIONS_INSTANCE, 0,       urids.map(LV2_BUF_SIZE__nominalBlockLength),
                      sizeof(std::int32_t), intType, &maxFrames};
        options[3] = {LV2_OPTIONS_INSTANCE, 0,         urids.map(LV2_PARAMETERS__sampleRate),
                      sizeof(float),        floatType, &optionRate};
        options[4] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        optionsF = {LV2_OPTIONS__options, options};
        boundedF = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        features[0] = &mapF;
        features[1] = &unmapF;
        features[2] = &optionsF;
        features[3] = &boundedF;
        features[4] = nullptr;
        atomSequence = urids.map(LV2_ATOM__Sequence);
        atomChunk = urids.map(LV2_ATOM__Chunk);
        atomFloat = urids.map(LV2_ATOM__Float);
        atomDouble = urids.map(LV2_ATOM__Double);
        atomInt = urids.map(LV2_ATOM__Int);
        midiEvent = urids.map(LV2_MIDI__MidiEvent);
    }

    ~Lv2Plugin() override {
        freeInstance();
        for (Preset& p : presets) {
            lilv_node_free(p.uri);
        }
        lilv_world_free(world);
    }

    bool describe(std::string& error) {
        LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
        LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
        LilvNode* integer = lilv_new_uri(world, LV2_CORE__integer);
        LilvNode* toggled = lilv_new_uri(world, LV2_CORE__toggled);
        LilvNode* enumeration = lilv_new_uri(world, LV2_CORE__enumeration);
        LilvNode* reportsLatency = lilv_new_uri(world, LV2_CORE__reportsLatency);
        LilvNode* unit = lilv_new_uri(world, kUnitsUnit);
        const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
        std::vector<float> mins(count), maxs(count), defs(count);
        lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
        ports.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const LilvPort* lp = lilv_plugin_get_port_by_index(plugin, i);
            Port& port = ports[i];
            port.index = i;
            port.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, lp));
            LilvNode* name = lilv_port_get_name(plugin, lp);
            port.name = name != nullptr ? lilv_node_as_string(name) : port.symbol;
            lilv_node_free(name);
            const bool in = lilv_port_is_a(plugin, lp, input);
            if (lilv_port_is_a(plugin, lp, audio)) {
                port.kind = in ? Port::AudioIn : Port::AudioOut;
            } else if (lilv_port_is_a(plugin, lp, control)) {
                port.kind = in ? Port::ControlIn : Port::ControlOut;
            } else if (lilv_port_is_a(plugin, lp, atom)) {
                port.kind = in ? Port::AtomIn : Port::AtomOut;
                port.atoms.resize(kAtomCapacity / sizeof(std::uint64_t));
            }
            port.min = std::isnan(mins[i]) ? 0.0f : mins[i];
            port.max = std::isnan(maxs[i]) ? 1.0f : maxs[i];
            port.def = std::isnan(defs[i]) ? port.min : defs[i];
            port.value = port.def;
            port.integer = lilv_port_has_property(plugin, lp, integer) ||
                           lilv_port_has_property(plugin, lp, enumeration);
            port.toggled = lilv_port_has_property(plugin, lp, toggled);
            port.latency = lilv_port_has_property(plugin, lp, reportsLatency);
            LilvNodes* units = lilv_port_get_value(plugin, lp, unit);
            LILV_FOREACH(nodes, u, units) {
                const LilvNode* n = lilv_nodes_get(units, u);
                port.decibel = port.decibel || (lilv_node_is_uri(n) &&
                                                std::strcmp(lilv_node_as_uri(n), kUnitDb) == 0);
            }
            lilv_nodes_free(units);
            if (port.kind == Port::ControlIn) {
                controls.push_back(i);
            }
        }
        for (LilvNode* n :
             {audio, control, atom, input, integer, toggled, enumeration, reportsLatency, unit}) {
            lilv_node_free(n);
        }
        // Required features beyond what this host gives.
        LilvNodes* required = lilv_plugin_get_required_features(plugin);
        LILV_FOREACH(nodes, r, required) {
            const char* uri = lilv_node_as_uri(lilv_nodes_get(required, r));
            const bool given = std::any_of(features, features + 4, [uri](const LV2_Feature* f) {
                return std::strcmp(f->URI, uri) == 0;
            });
            if (!given && std::strcmp(uri, LV2_CORE__isLive) != 0) {
                error = std::string("the plug-in needs a host feature this one lacks: ") + uri;
                lilv_nodes_free(required);
                return false;
            }
        }
        lilv_nodes_free(required);
        loadPresets();
        return instantiate(kOpenRate, kOpenBlock, error);
    }

    std::string formatName() const override { return "LV2"; }

    std::string pluginName() const override {
        LilvNode* name = lilv_plugin_get_name(plugin);
        std::string s = name != nullptr ? lilv_node_as_string(name) : "";
        lilv_node_free(name);
        return s;
    }

    std::string vendorName() const override {
        LilvNode* author = lilv_plugin_get_author_name(plugin);
        std::string s = author != nullptr ? lilv_node_as_string(author) : "";
        lilv_node_free(author);
        return s;
    }

    std::string pluginId() const override { return lilv_node_as_uri(lilv_plugin_get_uri(plugin)); }

    bool start(double sampleRate, std::int32_t maxBlock, std::string& error) override {
        if (!(sampleRate > 0.0) || maxBlock < 1) {
            error = "a sample rate and block size above 0 are needed";
            return false;
        }
        if (sampleRate != rate) {
            // The rate is fixed per LV2 instance: a new one takes over the old one's state.
            LilvState* state = saveLilvState();
            freeInstance();
            if (!instantiate(sampleRate, maxBlock, error)) {
                if (state != nullptr) {
                    lilv_state_free(state);
                }
                return false;
            }
            if (state != nullptr) {
                lilv_state_restore(state, instance, setPortValue, this, 0, features);
                lilv_state_free(state);
            }
        } else {
            resizeBuffers(maxBlock);
        }
        if (!active) {
            lilv_instance_activate(instance);
            active = true;
        }
        // One empty run so that output ports (the latency) hold their values.
        connectAll(nullptr, nullptr);
        prepareAtoms(nullptr, 0);
        lilv_instance_run(instance, 0);
        return true;
    }

    void stop() override {
        if (active) {
            lilv_instance_deactivate(instance);
            active = false;
        }
    }

    std::int32_t latency() override {
        for (const Port& p : ports) {
            if (p.kind == Port::ControlOut && p.latency) {
                return static_cast<std::int32_t>(std::lround(p.value));
            }
        }
        return 0;
    }

    std::int32_t parameterCount() override { return static_cast<std::int32_t>(controls.size()); }

    ParameterInfo parameterInfo(std::int32_t index) override {
        ParameterInfo info;
        if (Port* p = control(index)) {
            info.name = p->name;
            info.defaultValue = normalise(*p, p->def);
            if (p->toggled) {
                info.steps = 2;
            } else if (p->integer) {
                info.steps = static_cast<std::int32_t>(std::lround(p->max - p->min)) + 1;
            }
        }
        return info;
    }

    std::int32_t findParameter(std::string_view name) override {
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const Port& p = ports[controls[i]];
            if (equalsIgnoringCase(p.name, name) || equalsIgnoringCase(p.symbol, name)) {
                return static_cast<std::int32_t>(i);
            }
        }
        return -1;
    }

    float getParameter(std::int32_t index) override {
        Port* p = control(index);
        return p != nullptr ? normalise(*p, p->value) : 0.0f;
    }

    void setParameter(std::int32_t index, float value) override {
        if (Port* p = control(index); p != nullptr && value >= 0.0f && value <= 1.0f) {
            p->value = denormalise(*p, value);
        }
    }

    std::int32_t programCount() override { return static_cast<std::int32_t>(presets.size()); }

    std::string programName(std::int32_t index) override {
        return index >= 0 && index < programCount() ? presets[static_cast<std::size_t>(index)].name
                                                    : "";
    }

    bool setProgram(std::int32_t index) override {
        if (index < 0 || index >= programCount()) {
            return false;
        }
        LilvState* state = lilv_state_new_from_world(world, &mapFeature,
                                                     presets[static_cast<std::size_t>(index)].uri);
        if (state == nullptr) {
            return false;
        }
        lilv_state_restore(state, instance, setPortValue, this, 0, features);
        lilv_state_free(state);
        return true;
    }

    std::vector<unsigned char> saveState() override {
        std::vector<unsigned char> bytes;
        LilvState* state = saveLilvState();
        if (state == nullptr) {
            return bytes;
        }
        char* text =
            lilv_state_to_string(world, &mapFeature, &unmapFeature, state, kStateUri, nullptr);
        lilv_state_free(state);
        if (text != nullptr) {
            bytes.assign(text, text + std::strlen(text));
            lilv_free(text);
        }
        return bytes;
    }

    bool loadState(const std::vector<unsigned char>& bytes) override {
        const std::string text(bytes.begin(), bytes.end());
        if (text.empty() || text.find('\0') != std::string::npos) {
            return false;
        }
        // lilv reads a state leniently and can fault on what it skips: a text that is not
        // clean Turtle is refused before lilv sees it.
        if (!isCleanTurtle(text)) {
            return false;
        }
        LilvState* state = lilv_state_new_from_string(world, &mapFeature, text.c_str());
        if (state == nullptr) {
            return false;
        }
        const LilvNode* owner = lilv_state_get_plugin_uri(state);
        const bool ours = owner != nullptr && lilv_node_equals(owner, lilv_plugin_get_uri(plugin));
        if (ours) {
            lilv_state_restore(state, instance, setPortValue, this, 0, features);
        }
        lilv_state_free(state);
        return ours;
    }

    void process(const float* const* inputs, float* const* outputs, std::int32_t frames,
                 const MidiMessage* midi, std::int32_t midiCount) override {
        std::int32_t done = 0;
        std::int32_t next = 0;
        do {
            const std::int32_t len = std::min(frames - done, maxFrames);
            std::int32_t n = 0;
            while (next + n < midiCount && (midi[next + n].frame < done + len || len == 0)) {
                ++n;
            }
            const float* ins[2] = {inputs != nullptr ? inputs[0] + done : nullptr,
                                   inputs != nullptr ? inputs[1] + done : nullptr};
            float* outs[2] = {outputs != nullptr ? outputs[0] + done : nullptr,
                              outputs != nullptr ? outputs[1] + done : nullptr};
            connectAll(ins, outs);
            prepareAtoms(midi + next, n, done);
            lilv_instance_run(instance, static_cast<std::uint32_t>(len));
            next += n;
            done += len;
        } while (done < frames);
    }

private:
    struct Preset {
        LilvNode* uri = nullptr;
        std::string name;
    };

    Port* control(std::int32_t index) {
        return index >= 0 && index < parameterCount()
                   ? &ports[controls[static_cast<std::size_t>(index)]]
                   : nullptr;
    }

    // A dB port is linear in gain, the top of its range being 1; the rest linear in value.
    static float normalise(const Port& p, float v) {
        if (p.max <= p.min) {
            return 0.0f;
        }
        double n = (static_cast<double>(v) - p.min) / (static_cast<double>(p.max) - p.min);
        if (p.decibel) {
            n = v <= p.min ? 0.0 : std::pow(10.0, (static_cast<double>(v) - p.max) / 20.0);
        }
        return static_cast<float>(std::clamp(n, 0.0, 1.0));
    }

    static float denormalise(const Port& p, float n) {
        double v = p.min + static_cast<double>(n) * (static_cast<double>(p.max) - p.min);
        if (p.decibel) {
            v = n <= 0.0f ? p.min : p.max + 20.0 * std::log10(static_cast<double>(n));
        }
        if (p.toggled) {
            v = n >= 0.5f ? p.max : p.min;
        } else if (p.integer) {
            v = std::nearbyint(v);
        }
        return static_cast<float>(std::clamp<double>(v, p.min, p.max));
    }

    static void setPortValue(const char* symbol, void* user, const void* value, std::uint32_t size,
                             std::uint32_t type) {
        auto* self = static_cast<Lv2Plugin*>(user);
        float v = 0.0f;
        if (type == self->atomFloat && size == sizeof(float)) {
            std::memcpy(&v, value, sizeof v);
        } else if (type == self->atomDouble && size == sizeof(double)) {
            double d = 0.0;
            std::memcpy(&d, value, sizeof d);
            v = static_cast<float>(d);
        } else if (type == self->atomInt && size == sizeof(std::int32_t)) {
            std::int32_t i = 0;
            std::memcpy(&i, value, sizeof i);
            v = static_cast<float>(i);
        } else {
            return;
        }
        for (Port& p : self->ports) {
            if (p.kind == Port::ControlIn && p.symbol == symbol) {
                p.value = v;
            }
        }
    }

    static const void* getPortValue(const char* symbol, void* user, std::uint32_t* size,
                                    std::uint32_t* type) {
        auto* self = static_cast<Lv2Plugin*>(user);
        for (Port& p : self->ports) {
            if (p.kind == Port::ControlIn && p.symbol == symbol) {
                *size = sizeof(float);
                *type = self->atomFloat;
                return &p.value;
            }
        }
        *size = 0;
        *type = 0;
        return nullptr;
    }

    void loadPresets() {
        LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
        LilvNode* label = lilv_new_uri(world, kRdfsLabel);
        LilvNodes* related = lilv_plugin_get_related(plugin, presetClass);
        LILV_FOREACH(nodes, i, related) {
            const LilvNode* uri = lilv_nodes_get(related, i);
            lilv_world_load_resource(world, uri);
            LilvNode* name = lilv_world_get(world, uri, label, nullptr);
            presets.push_back({lilv_node_duplicate(uri), name != nullptr ? lilv_node_as_string(name)
                                                                         : lilv_node_as_uri(uri)});
            lilv_node_free(name);
        }
        lilv_nodes_free(related);
        lilv_node_free(label);
        lilv_node_free(presetClass);
        std::sort(presets.begin(), presets.end(), [](const Preset& a, const Preset& b) {
            return std::strcmp(lilv_node_as_uri(a.uri), lilv_node_as_uri(b.uri)) < 0;
        });
    }

    bool instantiate(double sampleRate, std::int32_t maxBlock, std::string& error) {
        optionRate = static_cast<float>(sampleRate);
        maxFrames = maxBlock;
        instance = lilv_plugin_instantiate(plugin, sampleRate, features);
        if (instance == nullptr) {
            error = "the LV2 plug-in refused to start at " + std::to_string(sampleRate) + " Hz";
            return false;
        }
        rate = sampleRate;
        resizeBuffers(maxBlock);
        return true;
    }

    void freeInstance() {
        if (instance != nullptr) {
            stop();
            lilv_instance_free(instance);
            instance = nullptr;
        }
    }

    void resizeBuffers(std::int32_t maxBlock) {
        maxFrames = maxBlock;
        for (Port& p : ports) {
            if (p.kind == Port::AudioIn || p.kind == Port::AudioOut || p.kind == Port::Other) {
                p.buffer.assign(static_cast<std::size_t>(maxBlock), 0.0f);
            }
        }
    }

    LilvState* saveLilvState() {
        return lilv_state_new_from_instance(plugin, instance, &mapFeature, nullptr, nullptr,
                                            nullptr, nullptr, getPortValue, this,
                                            LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
    }

    // The caller's two channels go to the first two audio ports each way; others get buffers.
    void connectAll(const float* const* ins, float* const* outs) {
        int audioIn = 0;
        int audioOut = 0;
        for (Port& p : ports) {
            void* data = nullptr;
            switch (p.kind) {
            case Port::AudioIn:
                data = ins != nullptr && audioIn < 2 && ins[audioIn] != nullptr
                           ? const_cast<float*>(ins[audioIn])
                           : p.buffer.data();
                ++audioIn;
                break;
            case Port::AudioOut:
                data = outs != nullptr && audioOut < 2 && outs[audioOut] != nullptr
                           ? outs[audioOut]
                           : p.buffer.data();
                ++audioOut;
                break;
            case Port::ControlIn:
            case Port::ControlOut:
                data = &p.value;
                break;
            case Port::AtomIn:
            case Port::AtomOut:
                data = p.atoms.data();
                break;
            case Port::Other:
                data = p.buffer.data();
                break;
            }
            lilv_instance_connect_port(instance, p.index, data);
        }
    }

    // The MIDI messages as the first atom input's sequence; outputs get an empty chunk.
    void prepareAtoms(const MidiMessage* midi, std::int32_t count, std::int32_t offset = 0) {
        bool first = true;
        for (Port& p : ports) {
            if (p.kind == Port::AtomOut) {
                auto* chunk = reinterpret_cast<LV2_Atom*>(p.atoms.data());
                chunk->type = atomChunk;
                chunk->size = static_cast<std::uint32_t>(kAtomCapacity - sizeof(LV2_Atom));
                continue;
            }
            if (p.kind != Port::AtomIn) {
                continue;
            }
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(p.atoms.data());
            seq->atom.type = atomSequence;
            seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
            seq->body.unit = 0;
            seq->body.pad = 0;
            if (!first) {
                continue;
            }
            first = false;
            for (std::int32_t i = 0; i < count; ++i) {
                struct {
                    LV2_Atom_Event event;
                    std::uint8_t bytes[8];
                } e{};
                e.event.time.frames = midi[i].frame - offset;
                e.event.body.type = midiEvent;
                e.event.body.size =
                    (midi[i].bytes[0] & 0xf0) == 0xc0 || (midi[i].bytes[0] & 0xf0) == 0xd0 ? 2 : 3;
                std::memcpy(e.bytes, midi[i].bytes, 3);
                if (lv2_atom_sequence_append_event(seq, kAtomCapacity - sizeof(LV2_Atom),
                                                   &e.event) == nullptr) {
                    break;
                }
            }
        }
    }

    LilvWorld* world;
    const LilvPlugin* plugin;
    LilvInstance* instance = nullptr;
    bool active = false;
    double rate = 0.0;
    std::int32_t maxFrames = kOpenBlock;
    std::vector<Port> ports;
    std::vector<std::uint32_t> controls;
    std::vector<Preset> presets;

    UridMap urids;
    LV2_URID_Map mapFeature{};
    LV2_URID_Unmap unmapFeature{};
    LV2_Feature mapF{};
    LV2_Feature unmapF{};
    LV2_Feature optionsF{};
    LV2_Feature boundedF{};
    LV2_Options_Option options[5] = {};
    std::int32_t minBlock = 0;
    float optionRate = 0.0f;
    const LV2_Feature* features[5] = {};
    LV2_URID atomSequence = 0, atomChunk = 0, atomFloat = 0, atomDouble = 0, atomInt = 0,
             midiEvent = 0;
};

bool looksLikeUri(const std::string& s) {
    const std::size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    return std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

} // namespace

bool isLv2Path(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
    std::string tail = p.size() > 4 ? p.substr(p.size() - 4) : std::string();
    std::transform(tail.begin(), tail.end(), tail.begin(), lower);
    return tail == ".lv2" ||
           (looksLikeUri(path) && path.find('/') != 0 && !std::filesystem::exists(path));
}

std::unique_ptr<Plugin> openLv2Plugin(const std::string& path, std::string& error) {
    LilvWorld* world = lilv_world_new();
    if (world == nullptr) {
        error = "lilv could not start";
        return nullptr;
    }
    const LilvPlugin* found = nullptr;
    if (std::filesystem::is_directory(path)) {
        std::string dir = std::filesystem::absolute(path).string();
        if (dir.back() != '/') {
            dir += '/';
        }
        lilv_world_load_specifications(world);
        lilv_world_load_plugin_classes(world);
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, dir.c_str());
        lilv_world_load_bundle(world, bundle);
        const LilvPlugins* all = lilv_world_get_all_plugins(world);
        LILV_FOREACH(plugins, i, all) {
            const LilvPlugin* p = lilv_plugins_get(all, i);
            if (lilv_node_equals(lilv_plugin_get_bundle_uri(p), bundle)) {
                found = p;
                break;
            }
        }
        lilv_node_free(bundle);
        if (found == nullptr) {
            error = path + ": no LV2 plug-in in this bundle";
        }
    } else if (looksLikeUri(path) && !std::filesystem::exists(path)) {
        lilv_world_load_all(world);
        LilvNode* uri = lilv_new_uri(world, path.c_str());
        found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        if (found == nullptr) {
            error = path + ": no LV2 plug-in with this URI in LV2_PATH";
        }
    } else {
        error = path + ": not an LV2 bundle folder";
    }
    if (found == nullptr) {
        lilv_world_free(world);
        return nullptr;
    }
    auto plugin = std::make_unique<Lv2Plugin>(world, found);
    if (!plugin->describe(error)) {
        return nullptr;
    }
    return plugin;
}

} // namespace halvo::host
