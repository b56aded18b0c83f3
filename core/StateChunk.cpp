// The state chunk: the text form of one program or of all sixteen, and the old float form.
// The reader takes host bytes: it reads nothing past byteSize and writes nothing outside the
// programs, and every item it cannot take whole is skipped.
#include "Bits.h"
#include "Processor.h"
#include "ProcessorImpl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace halvo {

namespace {

constexpr std::size_t kIdSize = 4;
constexpr int kLegacyPresetSize = kPresetChunkSize;
constexpr int kLegacyValueCount = 40;    // values per program in the old float chunk
constexpr int kLegacyInvertedEntry = 12; // stored as 1 - its word
constexpr std::size_t kMaxValueDigits = 8;
constexpr std::string_view kNameKey = "_Name_";
// The instance-wide Mode, in the states of front ends other than VST 2.4. Its key starts with
// no hexadecimal digit and names no parameter, so a reader that does not know it skips it.
constexpr std::string_view kModeKey = "Mode";
constexpr const char* kModeNames[] = {"classic", "precise"};
// The current program, in the bank states of the same front ends (a VST 2.4 host keeps the
// program number beside the chunk; these hosts keep the state alone). Skipped like Mode.
constexpr std::string_view kProgramKey = "Program";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A parameter value setParameter takes: 0 to 1, not NaN. A chunk record with any other is
// skipped, so that the stored programs and the live parameters always agree.
bool acceptable(float value) {
    return value >= 0.0f && value <= 1.0f;
}

// Whether a text chunk holds its closing empty record: two NULs in a row after the ID.
bool endsWithEmptyRecord(const unsigned char* bytes, std::size_t size) {
    for (std::size_t i = kIdSize + 1; i < size; ++i) {
        if (bytes[i] == 0 && bytes[i - 1] == 0) {
            return true;
        }
    }
    return false;
}

// A value is 1 to 8 hexadecimal digits and nothing else; anything else is not read.
bool parseValue(std::string_view text, float& value) {
    if (text.empty() || text.size() > kMaxValueDigits) {
        return false;
    }
    std::uint32_t bits = 0;
    for (char c : text) {
        const int d = hexDigit(c);
        if (d < 0) {
            return false;
        }
        bits = bits << 4 | static_cast<std::uint32_t>(d);
    }
    value = floatOf(bits);
    return true;
}

// Appends one record and its NUL if it fits before the buffer's end.
void appendRecord(unsigned char* buffer, std::size_t capacity, std::size_t& used,
                  const char* format, ...) __attribute__((format(printf, 4, 5)));

void appendRecord(unsigned char* buffer, std::size_t capacity, std::size_t& used,
                  const char* format, ...) {
    if (used >= capacity) {
        return;
    }
    char* at = reinterpret_cast<char*>(buffer) + used;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(at, capacity - used, format, args);
    va_end(args);
    if (n < 0 || static_cast<std::size_t>(n) + 1 > capacity - used) {
        // Cannot happen with 16 programs of 23-character names; never leave half a record.
        std::memset(at, 0, capacity - used);
        used = capacity;
        return;
    }
    used += static_cast<std::size_t>(n) + 1;
}

// The text of a program name, at most 23 characters even if the record lost its NUL.
int nameLength(const Program& program) {
    const void* end = std::memchr(program.name, 0, sizeof program.name);
    return end != nullptr ? static_cast<int>(static_cast<const char*>(end) - program.name)
                          : static_cast<int>(sizeof program.name) - 1;
}

// The host parameter a chunk key names (0 to 7), or -1. Keys too long for any name, and the
// names of the display rows, name none.
std::int32_t hostParamForKey(const Processor& core, std::string_view key) {
    char text[kNameSize];
    if (key.empty() || key.size() >= sizeof text) {
        return -1;
    }
    std::memcpy(text, key.data(), key.size());
    text[key.size()] = 0;
    const std::int32_t index = core.paramIndex(text);
    return index >= 0 && index < kHostParamCount ? index : -1;
}

} // namespace

std::int32_t Processor::getState(const unsigned char** data, bool preset, bool withMode) {
    ProcessorImpl& s = *state;
    unsigned char* const buffer = s.chunkBuffer;
    std::memset(buffer, 0, sizeof s.chunkBuffer);
    std::memcpy(buffer, &kUniqueId, kIdSize);
    if (data != nullptr) {
        *data = buffer;
    }
    std::size_t used = kIdSize;
    const std::size_t capacity = preset ? kPresetChunkSize : kBankChunkSize;
    if (preset) {
        const Program& current = s.programs[static_cast<size_t>(currentProgram())];
        for (int i = 0; i < kHostParamCount; ++i) {
            appendRecord(
                buffer, capacity, used, "%s=%08x", s.paramRecords[static_cast<size_t>(i)].name,
                static_cast<unsigned>(bitsOf(read(&current.values[static_cast<size_t>(i)]))));
        }
    } else {
        for (int k = 0; k < kProgramCount; ++k) {
            const Program& program = s.programs[static_cast<size_t>(k)];
            appendRecord(buffer, capacity, used, "%02x_Name_=%.*s", k, nameLength(program),
                         program.name);
            for (int i = 0; i < kHostParamCount; ++i) {
                appendRecord(
                    buffer, capacity, used, "%02x%s=%08x", k,
                    s.paramRecords[static_cast<size_t>(i)].name,
                    static_cast<unsigned>(bitsOf(read(&program.values[static_cast<size_t>(i)]))));
            }
        }
    }
    if (withMode) {
        appendRecord(buffer, capacity, used, "%.*s=%s", static_cast<int>(kModeKey.size()),
                     kModeKey.data(), kModeNames[mode() == Mode::Precise ? 1 : 0]);
        if (!preset) {
            appendRecord(buffer, capacity, used, "%.*s=%d", static_cast<int>(kProgramKey.size()),
                         kProgramKey.data(), static_cast<int>(currentProgram()));
        }
    }
    return static_cast<std::int32_t>(capacity);
}

bool Processor::setLegacyState(const unsigned char* bytes, std::int32_t byteSize, bool preset) {
    // The old float chunk: a header word, then the values, in the processor's byte order.
    ProcessorImpl& s = *state;
    auto word = [bytes](std::size_t n) {
        float w;
        std::memcpy(&w, bytes + n * sizeof w, sizeof w);
        return w;
    };
    if (preset && byteSize == kLegacyPresetSize) {
        Program& current = s.programs[static_cast<size_t>(currentProgram())];
        for (int i = 0; i < kLegacyValueCount; ++i) {
            const float entry = i == kLegacyInvertedEntry ? 1.0f - word(kLegacyInvertedEntry + 1)
                                                          : word(static_cast<std::size_t>(i) + 1);
            if (i < kHostParamCount && !acceptable(entry)) {
                continue;
            }
            write(current.values[static_cast<size_t>(i)], entry);
            setParameter(i, entry);
        }
        return true;
    }
    if (!preset && byteSize == kLegacyBankChunkSize) {
        for (int k = 0; k < kProgramCount; ++k) {
            Program& program = s.programs[static_cast<size_t>(k)];
            const std::size_t base = 1 + static_cast<std::size_t>(kLegacyValueCount * k);
            for (int i = 0; i < kLegacyValueCount; ++i) {
                const float entry = i == kLegacyInvertedEntry
                                        ? 1.0f - word(base + kLegacyInvertedEntry)
                                        : word(base + static_cast<std::size_t>(i));
                if (i < kHostParamCount && !acceptable(entry)) {
                    continue;
                }
                write(program.values[static_cast<size_t>(i)], entry);
            }
        }
        applyProgramValues();
        return true;
    }
    return false;
}

bool Processor::setState(const void* data, std::int32_t byteSize, bool preset, bool withMode) {
    // Fewer than four bytes cannot hold the ID, nor any float chunk: refused, nothing changes.
    if (data == nullptr || byteSize < static_cast<std::int32_t>(kIdSize)) {
        return false;
    }
    ProcessorImpl& s = *state;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto size = static_cast<std::size_t>(byteSize);
    std::int32_t id;
    std::memcpy(&id, bytes, kIdSize);

    if (id != kUniqueId) {
        if (!setLegacyState(bytes, byteSize, preset)) {
            return false;
        }
        if (withMode) {
            setMode(Mode::Classic);
        }
        return true;
    }

    // The other front ends take a state whole or not at all: a text chunk ends with an empty
    // record, and one without it was cut short.
    if (withMode && !endsWithEmptyRecord(bytes, size)) {
        return false;
    }

    // The text chunk: records from the fifth byte, each up to its NUL or the end of the data,
    // until an empty record.
    Mode restoredMode = Mode::Classic;
    std::int32_t restoredProgram = -1;
    std::size_t position = kIdSize;
    while (position < size) {
        const void* nul = std::memchr(bytes + position, 0, size - position);
        const std::size_t end =
            nul != nullptr
                ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes)
                : size;
        if (end == position) {
            break;
        }
        const std::string_view record(reinterpret_cast<const char*>(bytes + position),
                                      end - position);
        position = end + 1;

        const std::size_t equals = record.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view text = record.substr(equals + 1);
        if (record.substr(0, equals) == kModeKey) {
            if (text == kModeNames[1]) {
                restoredMode = Mode::Precise;
            }
            continue;
        }
        if (record.substr(0, equals) == kProgramKey) {
            if (text.size() == 1 || (text.size() == 2 && text[0] != '0')) {
                int number = 0;
                for (const char c : text) {
                    number = c >= '0' && c <= '9' ? number * 10 + (c - '0') : kProgramCount;
                }
                restoredProgram = number < kProgramCount ? number : -1;
            }
            continue;
        }
        if (preset) {
            const std::int32_t index = hostParamForKey(*this, record.substr(0, equals));
            float value;
            if (index < 0 || !parseValue(text, value) || !acceptable(value)) {
                continue;
            }
            write(s.programs[static_cast<size_t>(currentProgram())]
                      .values[static_cast<size_t>(index)],
                  value);
            setParameter(index, value);
            continue;
        }
        // Bank: up to two hexadecimal digits of program number, the key from the third
        // character on.
        int number = 0;
        for (std::size_t i = 0; i < 2 && i < record.size() && hexDigit(record[i]) >= 0; ++i) {
            number = number * 16 + hexDigit(record[i]);
        }
        if (number >= kProgramCount || equals < 2) {
            continue; // no such program, or no key
        }
        Program& program = s.programs[static_cast<size_t>(number)];
        const std::string_view key = record.substr(2, equals - 2);
        if (key == kNameKey) {
            // Longer names are cut to the 23 characters a program keeps.
            const std::size_t n =
                text.size() < sizeof program.name - 1 ? text.size() : sizeof program.name - 1;
            std::memcpy(program.name, text.data(), n);
            program.name[n] = 0;
            continue;
        }
        const std::int32_t index = hostParamForKey(*this, key);
        float value;
        if (index >= 0 && parseValue(text, value) && acceptable(value)) {
            write(program.values[static_cast<size_t>(index)], value);
        }
    }
    if (withMode && !preset && restoredProgram >= 0) {
        s.curProgram.store(restoredProgram, std::memory_order_relaxed);
    }
    applyProgramValues();
    if (withMode) {
        setMode(restoredMode);
    }
    return true;
}

} // namespace halvo
