// The vertical slider.
#include "CVerticalSlider.h"

#include "CBitmap.h"
#include "CDrawContext.h"
#include "CFrame.h"

CVerticalSlider::CVerticalSlider(const CRect& size, CControlListener* listener, long tag,
                                 CCoord minPos, CCoord maxPos, CBitmap* handle, CBitmap* background,
                                 const CPoint& offset, long style)
    : CControl(size, listener, tag, background), minPos(minPos), maxPos(maxPos), handle(handle),
      offset(offset), style(style) {
    if (handle != nullptr) {
        handle->remember();
    }
    focusable = true;
}

CVerticalSlider::~CVerticalSlider() {
    if (handle != nullptr) {
        handle->forget();
    }
}

void CVerticalSlider::draw(CDrawContext* context) {
    const float v = getValue();
    if (background != nullptr) {
        background->draw(context, size, offset);
    }
    if (handle != nullptr && handle->isLoaded() && maxPos > minPos) {
        const float share = style == kTop ? v : 1.0f - v;
        const CCoord top =
            minPos + static_cast<CCoord>(share * static_cast<float>(maxPos - minPos));
        const CCoord left = size.left + offsetHandle.h;
        handle->draw(context,
                     CRect(left, top, left + handle->getWidth(), top + handle->getHeight()),
                     CPoint());
    }
    markDrawn(v);
}

float CVerticalSlider::valueAt(const CPoint& where) const {
    if (maxPos <= minPos) {
        return getValue(); // no travel
    }
    const CCoord half = handle != nullptr ? handle->getHeight() / 2 : 0;
    const float share =
        static_cast<float>(where.v - minPos - half) / static_cast<float>(maxPos - minPos);
    return clampValue(style == kTop ? share : 1.0f - share);
}

void CVerticalSlider::onMouseDown(CDrawContext* context, const CPoint& where, long buttons) {
    if ((buttons & kLButton) == 0 || tracking) {
        return;
    }
    if (offerModifierClick(context, buttons) || checkDefaultValue(context, buttons)) {
        return;
    }
    tracking = true;
    beginEdit();
    onMouseMoved(context, where, buttons);
}

void CVerticalSlider::onMouseMoved(CDrawContext* context, const CPoint& where, long) {
    if (!tracking) {
        return;
    }
    setValue(valueAt(where));
    if (isDirty()) {
        notifyListener(context);
    }
}

void CVerticalSlider::onMouseUp(CDrawContext*, const CPoint&, long) {
    if (tracking) {
        tracking = false;
        endEdit();
    }
}

void CVerticalSlider::cancelTracking(CDrawContext* context) {
    onMouseUp(context, CPoint(), 0);
}

bool CVerticalSlider::onWheel(CDrawContext* context, const CPoint&, float distance) {
    if (!mouseEnabled) {
        return false;
    }
    float delta = wheelInc * distance;
    if (frame != nullptr && (frame->getCurrentMouseButtons() & kShift) != 0) {
        delta *= 0.1f;
    }
    stepValue(delta, context);
    return true;
}

long CVerticalSlider::onKeyDown(CKeyCode& key) {
    float direction = 0.0f;
    if (key.virt == halvo::keys::kUp) {
        direction = 1.0f;
    } else if (key.virt == halvo::keys::kDown) {
        direction = -1.0f;
    } else {
        return -1;
    }
    float delta = wheelInc * direction;
    if ((key.modifier & halvo::keys::kModShift) != 0) {
        delta *= 0.1f;
    }
    stepValue(delta, frame != nullptr ? frame->getDrawContext() : nullptr);
    return 1;
}
