// Bitmaps from the module's resources.
#include "CBitmap.h"

#include "CDrawContext.h"
#include "platform/os/Os.h"

CBitmap::CBitmap(long resourceId) : resourceId(resourceId) {
    using namespace halvo;
    os::ResourceData data;
    void* module = os::ownModule();
    const int id = static_cast<int>(resourceId);
    if (os::findResource(module, "PNG", id, data)) {
        toolkit::decodePng(data.data, data.size, pixels);
    } else if (os::findResource(module, "BITMAP", id, data)) {
        toolkit::decodeDib(data.data, data.size, pixels);
    }
}

void CBitmap::forget() {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

void CBitmap::draw(CDrawContext* context, const CRect& rect, const CPoint& offset) {
    if (context != nullptr && isLoaded()) {
        context->painter().image(pixels, rect, offset);
    }
}
