// The bitmap cache: 100 entries, filled as editors open.
#include "BitmapCache.h"

#include "frame/Capacities.h"
#include "platform/toolkit/CBitmap.h"

#include <array>
#include <mutex>

namespace halvo {

namespace {

struct BitmapCache {
    std::mutex lock; // editors of instances on different threads may open at once
    int count = 0;
    std::array<std::int32_t, kBitmapCacheSize> ids{};
    std::array<CBitmap*, kBitmapCacheSize> bitmaps{};

    ~BitmapCache() {
        for (int i = 0; i < count; ++i) {
            bitmaps[static_cast<size_t>(i)]->forget();
        }
    }

    int find(std::int32_t id) const {
        for (int i = 0; i < count; ++i) {
            if (ids[static_cast<size_t>(i)] == id) {
                return i;
            }
        }
        return -1;
    }
};

BitmapCache& cache() {
    static BitmapCache instance;
    return instance;
}

} // namespace

void preloadBitmap(std::int32_t id) {
    BitmapCache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    if (id == 0 || c.find(id) >= 0 || c.count >= kBitmapCacheSize) {
        return;
    }
    c.ids[static_cast<size_t>(c.count)] = id;
    c.bitmaps[static_cast<size_t>(c.count)] = new CBitmap(id);
    ++c.count;
}

CBitmap* findBitmap(std::int32_t id, std::int32_t* height) {
    BitmapCache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    const int i = id == 0 ? -1 : c.find(id);
    CBitmap* bitmap = i >= 0 ? c.bitmaps[static_cast<size_t>(i)] : nullptr;
    if (height != nullptr) {
        *height = bitmap != nullptr ? bitmap->getHeight() : 0;
    }
    return bitmap;
}

int cachedBitmapCount() {
    BitmapCache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.count;
}

} // namespace halvo
