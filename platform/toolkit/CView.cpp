// Views and controls.
#include "CView.h"

#include "CBitmap.h"
#include "CFrame.h"

CView::CView(const CRect& size) : size(size), mouseArea(size) {}

CView::~CView() = default;

void CView::forget() {
    if (--references == 0) {
        delete this;
    }
}

void CView::draw(CDrawContext*) {
    setDirty(false);
}
void CView::onMouseDown(CDrawContext*, const CPoint&, long) {}
void CView::onMouseMoved(CDrawContext*, const CPoint&, long) {}
void CView::onMouseUp(CDrawContext*, const CPoint&, long) {}
void CView::cancelTracking(CDrawContext*) {}
bool CView::onWheel(CDrawContext*, const CPoint&, float) {
    return false;
}
long CView::onKeyDown(CKeyCode&) {
    return -1;
}
long CView::onKeyUp(CKeyCode&) {
    return -1;
}

CControl::CControl(const CRect& size, CControlListener* listener, long tag, CBitmap* background)
    : CView(size), listener(listener), tag(tag), background(background) {
    if (background != nullptr) {
        background->remember();
    }
}

CControl::~CControl() {
    if (background != nullptr) {
        background->forget();
    }
}

void CControl::setBackground(CBitmap* bitmap) {
    if (bitmap != nullptr) {
        bitmap->remember();
    }
    if (background != nullptr) {
        background->forget();
    }
    background = bitmap;
    setDirty();
}

float CControl::clampValue(float v) {
    if (!(v >= 0.0f)) {
        return 0.0f; // also NaN
    }
    return v > 1.0f ? 1.0f : v;
}

void CControl::setValue(float v) {
    value.store(clampValue(v), std::memory_order_relaxed);
}

bool CControl::isDirty() const {
    return dirty || getValue() != lastValue;
}

void CControl::setDirty(bool state) {
    dirty = state;
    if (!state) {
        lastValue = getValue();
    }
}

void CControl::markDrawn(float drawnValue) {
    dirty = false;
    lastValue = drawnValue;
}

void CControl::beginEdit() {
    if (frame != nullptr) {
        frame->beginEdit(tag);
    }
}

void CControl::endEdit() {
    if (frame != nullptr) {
        frame->endEdit(tag);
    }
}

void CControl::notifyListener(CDrawContext* context) {
    if (listener != nullptr) {
        listener->valueChanged(context, this);
    }
}

void CControl::stepValue(float delta, CDrawContext* context) {
    setValue(getValue() + delta);
    if (isDirty()) {
        beginEdit();
        notifyListener(context);
        endEdit();
    }
}

bool CControl::offerModifierClick(CDrawContext* context, long buttons) {
    return (buttons & kModifierBits) != 0 && listener != nullptr &&
           listener->controlModifierClicked(context, this, buttons) != 0;
}

bool CControl::checkDefaultValue(CDrawContext* context, long buttons) {
    if (buttons != (kLButton | kControl)) {
        return false;
    }
    beginEdit();
    setValue(defaultValue);
    notifyListener(context);
    endEdit();
    return true;
}
