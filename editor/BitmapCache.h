// The process-wide cache of the editor's images: every editor of every instance shares one
// decoded copy of each resource. Entries are only appended; each holds one reference, given
// back when the library is unloaded.
#pragma once

#include <cstdint>

class CBitmap;

namespace halvo {

// Loads the resource id into the cache unless it is 0 or already there.
void preloadBitmap(std::int32_t id);
// The cached bitmap of id and its height, or none and 0.
CBitmap* findBitmap(std::int32_t id, std::int32_t* height);
int cachedBitmapCount();

} // namespace halvo
