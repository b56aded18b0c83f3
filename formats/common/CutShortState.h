// A text state chunk (it opens with the processor's identifier) ends with an empty record: one
// without it was cut short, and a front end refuses it whole rather than let part of it be
// read. The one check every front end that takes a state asks before the processor reads it.
#pragma once

#include "frame/Capacities.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace halvo::formats {

// True for a text chunk with no closing empty record. The older float chunk, and anything not
// opening with the identifier, is left for the processor to judge.
inline bool isCutShortState(const void* data, std::size_t size) noexcept {
    std::int32_t id = 0;
    if (data == nullptr || size < sizeof id) {
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::memcpy(&id, bytes, sizeof id);
    if (id != kUniqueId) {
        return false;
    }
    for (std::size_t i = sizeof id + 1; i < size; ++i) {
        if (bytes[i] == 0 && bytes[i - 1] == 0) {
            return false;
        }
    }
    return true;
}

} // namespace halvo::formats
