// A minimal LV2 host for the tests: loads Halvo.so from the bundle through its lv2_descriptor,
// maps URIs, connects every port to its own storage and builds the MIDI input's sequence.
#pragma once

#include "formats/lv2/Lv2Ports.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <string>
#include <vector>

namespace halvo::test {

class UridTable {
public:
    LV2_URID map(const char* uri) {
        auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1));
        return it->second;
    }
    LV2_URID_Map feature{this, [](LV2_URID_Map_Handle h, const char* uri) {
                             return static_cast<UridTable*>(h)->map(uri);
                         }};

private:
    std::map<std::string, LV2_URID> ids;
};

// The module stays loaded once opened, as in most hosts: the libraries it brings (cairo,
// fontconfig) keep caches for the life of the process, which the leak checker must be able to
// name.
struct Lv2Library {
    explicit Lv2Library(const char* path) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle != nullptr) {
            using Entry = const LV2_Descriptor* (*)(std::uint32_t);
            if (auto entry = reinterpret_cast<Entry>(dlsym(handle, "lv2_descriptor"))) {
                descriptor = entry(0);
            }
        }
    }
    ~Lv2Library() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    void* handle = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
};

// One instance with all its ports connected (the MIDI input only when asked).
struct Lv2Instance {
    static constexpr std::uint32_t kFrames = 4096; // the largest block the tests run

    Lv2Instance(const LV2_Descriptor* d, double rate, const std::string& bundle,
                bool withMap = true, bool connectMidi = true)
        : descriptor(d) {
        mapFeature = {LV2_URID__map, &urids.feature};
        sequenceType = urids.map(LV2_ATOM__Sequence);
        midiType = urids.map(LV2_MIDI__MidiEvent);
        features[0] = withMap ? &mapFeature : nullptr;
        handle = d->instantiate(d, rate, bundle.c_str(), features);
        if (handle == nullptr) {
            return;
        }
        for (std::uint32_t c = 0; c < 2; ++c) {
            in[c].assign(kFrames, 0.0f);
            out[c].assign(kFrames, 0.0f);
            d->connect_port(handle, lv2::kInLeft + c, in[c].data());
            d->connect_port(handle, lv2::kOutLeft + c, out[c].data());
        }
        for (std::uint32_t i = 0; i < lv2::kControlPortCount; ++i) {
            d->connect_port(handle, lv2::kFirstParamPort + i, &controls[i]);
        }
        d->connect_port(handle, lv2::kLatencyPort, &latency);
        for (std::uint32_t i = 0; i < shown.size(); ++i) {
            d->connect_port(handle, lv2::kFirstShownPort + i, &shown[i]);
        }
        if (connectMidi) {
            d->connect_port(handle, lv2::kMidiIn, midi.data());
        }
        clearMidi();
        d->activate(handle);
    }
    ~Lv2Instance() {
        if (handle != nullptr) {
            descriptor->deactivate(handle);
            descriptor->cleanup(handle);
        }
    }

    float& control(const char* symbol) {
        for (std::uint32_t i = 0; i < lv2::kControlPortCount; ++i) {
            if (std::strcmp(lv2::kControlPorts[i].symbol, symbol) == 0) {
                return controls[i];
            }
        }
        static float none = 0.0f;
        return none;
    }

    void clearMidi() {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(midi.data());
        seq->atom.type = sequenceType;
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->body.unit = 0;
        seq->body.pad = 0;
    }
    void addMidi(std::int64_t frame, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
        struct {
            LV2_Atom_Event event;
            std::uint8_t bytes[8];
        } e{};
        e.event.time.frames = frame;
        e.event.body.type = midiType;
        e.event.body.size = 3;
        e.bytes[0] = status;
        e.bytes[1] = d1;
        e.bytes[2] = d2;
        lv2_atom_sequence_append_event(reinterpret_cast<LV2_Atom_Sequence*>(midi.data()),
                                       sizeof midi - sizeof(LV2_Atom), &e.event);
    }

    void run(std::uint32_t frames) {
        descriptor->run(handle, frames);
        clearMidi();
    }

    const LV2_State_Interface* state() const {
        return static_cast<const LV2_State_Interface*>(
            descriptor->extension_data(LV2_STATE__interface));
    }

    // The saved state's properties, by key.
    struct Stored {
        std::vector<unsigned char> value;
        std::uint32_t type = 0;
    };
    std::map<std::uint32_t, Stored> save() {
        std::map<std::uint32_t, Stored> props;
        state()->save(
            handle,
            [](LV2_State_Handle h, std::uint32_t key, const void* value, std::size_t size,
               std::uint32_t type, std::uint32_t) {
                auto& p = *static_cast<std::map<std::uint32_t, Stored>*>(h);
                const auto* bytes = static_cast<const unsigned char*>(value);
                p[key] = {std::vector<unsigned char>(bytes, bytes + size), type};
                return LV2_STATE_SUCCESS;
            },
            &props, 0, features);
        return props;
    }
    // The state chunk alone.
    std::vector<unsigned char> chunk() {
        auto props = save();
        return props[urids.map(lv2::kStateKeyUri)].value;
    }
    LV2_State_Status restore(std::map<std::uint32_t, Stored> props) {
        return state()->restore(
            handle,
            [](LV2_State_Handle h, std::uint32_t key, std::size_t* size, std::uint32_t* type,
               std::uint32_t* flags) -> const void* {
                auto& p = *static_cast<std::map<std::uint32_t, Stored>*>(h);
                auto it = p.find(key);
                if (it == p.end()) {
                    return nullptr;
                }
                *size = it->second.value.size();
                *type = it->second.type;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return it->second.value.data();
            },
            &props, 0, features);
    }
    LV2_State_Status restoreChunk(const std::vector<unsigned char>& bytes) {
        return restore({{urids.map(lv2::kStateKeyUri), {bytes, urids.map(LV2_ATOM__Chunk)}}});
    }

    const LV2_Descriptor* descriptor;
    UridTable urids;
    LV2_URID sequenceType = 0;
    LV2_URID midiType = 0;
    LV2_Feature mapFeature{};
    const LV2_Feature* features[2] = {};
    LV2_Handle handle = nullptr;
    std::array<std::vector<float>, 2> in, out;
    std::array<float, lv2::kControlPortCount> controls{};
    float latency = -1.0f;
    std::array<float, lv2::kPortCount - lv2::kFirstShownPort> shown{};
    alignas(8) std::array<std::uint8_t, 8192> midi{};
};

} // namespace halvo::test
