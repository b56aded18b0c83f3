// The fixed capacities and constants of the system, defined once. Nothing ever grows past them.
#pragma once

#include "core/ParamUnits.h"

#include <atomic>
#include <cstdint>

namespace halvo {

constexpr int kMaxSliceFrames = 256;    // frames in every StereoBuffer and the longest slice
constexpr int kEventQueueSize = 600;    // MIDI events kept per host block
constexpr int kModuleSlots = 20;        // modules a chain can hold
constexpr int kKeySlots = 8;            // key-allocator slots and held-key stack depth
constexpr int kCcEntries = 8;           // controller-map entries
constexpr int kParamRecordCount = 11;   // parameter records: 8 host parameters and 3 displays
constexpr int kHostParamCount = 8;      // host-visible parameters
constexpr int kProgramCount = 16;       // stored programs
constexpr int kProgramValueCount = 269; // floats kept per program
constexpr int kProgramNameSize = 24;    // program name with its NUL
constexpr int kNameSize = 32;           // effect, product, vendor and parameter names
constexpr int kLabelSize = 16;          // parameter unit label
constexpr int kMidiChannels = 16;
constexpr int kBitmapCacheSize = 100; // editor images cached per process

constexpr int kInitialDelay = 675;         // samples the host is told to compensate
constexpr int kPresetChunkSize = 1204;     // text chunk of one program
constexpr int kBankChunkSize = 3508;       // text chunk of all programs
constexpr int kLegacyBankChunkSize = 3604; // old float chunk of all programs
constexpr int kBankFileHeaderSize = 160;   // VST bank file header before its opaque chunk
constexpr int kBankFileChunkSizeAt = 156;  // offset of the header's chunk size, its last field
constexpr int kControlRate = 500;          // control ticks per second of audio
constexpr int kTickUnit = 256;             // control-clock units per sample
constexpr int kDefaultSampleRate = 44100;
constexpr int kCoreInitialSampleRate = 48000;

constexpr std::int32_t kUniqueId = 0x33396134; // '39a4'
constexpr int kVendorVersion = 1000;

// A value shared between threads: one aligned 32-bit float, stored and loaded whole.
using Value = std::atomic<float>;
static_assert(Value::is_always_lock_free);

// Shared constants that unbound value pointers read.
extern const Value kConstantZero;
extern const Value kConstantOne;

inline float read(const Value* v) {
    return v->load(std::memory_order_relaxed);
}
inline void write(Value& v, float x) {
    v.store(x, std::memory_order_relaxed);
}

} // namespace halvo
