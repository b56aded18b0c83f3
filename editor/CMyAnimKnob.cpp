// The editor's knob.
#include "CMyAnimKnob.h"

#include "platform/toolkit/CBitmap.h"
#include "platform/toolkit/CFrame.h"

CMyAnimKnob::CMyAnimKnob(const CRect& size, CControlListener* listener, long tag,
                         CBitmap* background, long subPixmaps, CCoord heightOfOneImage)
    : CAnimKnob(size, listener, tag, background, CPoint(0, 0), subPixmaps, heightOfOneImage) {
    setZoomFactor(kZoomFactor);
}

long CMyAnimKnob::imageIndex(float value, long count) {
    if (!(value >= 0.0f) || count <= 0) {
        return 0;
    }
    long index = static_cast<long>(value * static_cast<float>(count));
    if (index >= count) {
        index = count - 1;
    }
    return index;
}

void CMyAnimKnob::draw(CDrawContext* context) {
    const float v = getValue();
    const CPoint where(0, static_cast<CCoord>(imageIndex(v, subPixmaps)) * heightOfOneImage);
    if (background != nullptr) {
        // PNG strips are drawn with their alpha over what lies beneath.
        background->draw(context, size, where);
    }
    recordDrawn(v);
}

bool CMyAnimKnob::onWheel(CDrawContext* context, const CPoint&, float distance) {
    if (!getMouseEnabled()) {
        return false;
    }
    const long buttons = frame != nullptr ? frame->getCurrentMouseButtons() : 0;
    float delta = wheelInc * distance;
    if ((buttons & kShift) != 0) {
        delta *= 0.1f;
    }
    setValue(getValue() + delta);
    if (isDirty() && listener != nullptr) {
        beginEdit();
        listener->valueChanged(context, this);
        endEdit();
    }
    return true;
}
