// Knob drag, keys, the handle point and the film-strip drawing.
#include "CKnob.h"

#include "CBitmap.h"
#include "CDrawContext.h"
#include "CFrame.h"

#include <cmath>

namespace {
constexpr float kTwoPi = 6.28318531f;
}

CKnob::CKnob(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
             CBitmap* handle, const CPoint& offset)
    : CControl(size, listener, tag, background), handle(handle), offset(offset) {
    if (handle != nullptr) {
        handle->remember();
    }
    focusable = true;
}

CKnob::~CKnob() {
    if (handle != nullptr) {
        handle->forget();
    }
}

CPoint CKnob::valueToPoint(float v) const {
    const float radius = static_cast<float>(size.width()) * 0.5f;
    const float alpha = startAngle + v * rangeAngle;
    return CPoint(static_cast<CCoord>(std::floor(radius + std::cos(alpha) * radius + 0.5f)),
                  static_cast<CCoord>(std::floor(radius - std::sin(alpha) * radius + 0.5f)));
}

float CKnob::valueFromPoint(const CPoint& where) const {
    const float radius = static_cast<float>(size.width()) * 0.5f;
    const float dx = static_cast<float>(where.h - size.left) - radius;
    const float dy = radius - static_cast<float>(where.v - size.top);
    const float alpha = std::atan2(dy, dx);
    const float sweep = std::fabs(rangeAngle);
    if (sweep <= 0.0f) {
        return getValue();
    }
    // Distance turned from the start in the sweep's direction, 0 to a full turn.
    float t = rangeAngle < 0.0f ? startAngle - alpha : alpha - startAngle;
    t = std::fmod(t, kTwoPi);
    if (t < 0.0f) {
        t += kTwoPi;
    }
    if (t <= sweep) {
        return t / sweep;
    }
    // In the gap: the nearer end.
    return t - sweep < (kTwoPi - sweep) * 0.5f ? 1.0f : 0.0f;
}

bool CKnob::isDirty() const {
    if (dirty) {
        return true;
    }
    const float v = getValue();
    return valueToPoint(v) != lastDrawnPoint && v != lastValue;
}

void CKnob::recordDrawn(float drawnValue) {
    lastDrawnPoint = valueToPoint(drawnValue);
    markDrawn(drawnValue);
}

void CKnob::draw(CDrawContext* context) {
    const float v = getValue();
    if (background != nullptr) {
        background->draw(context, size, offset);
    }
    const float radius = static_cast<float>(size.width()) * 0.5f;
    const CPoint tip = valueToPoint(v);
    context->setFrameColor(handleColor);
    context->moveTo(
        CPoint(size.left + static_cast<CCoord>(radius), size.top + static_cast<CCoord>(radius)));
    context->lineTo(CPoint(size.left + tip.h, size.top + tip.v));
    recordDrawn(v);
}

void CKnob::onMouseDown(CDrawContext* context, const CPoint& where, long buttons) {
    if ((buttons & kLButton) == 0 || tracking) {
        return;
    }
    if (offerModifierClick(context, buttons) || checkDefaultValue(context, buttons)) {
        return;
    }
    const bool altHeld = (buttons & kAlt) != 0;
    linear = (halvo::toolkit::knobMode() == halvo::toolkit::kLinearMode) != altHeld;
    tracking = true;
    beginEdit();
    anchorPoint = lastPoint = where;
    anchorValue = dragValue = getValue();
    anchorState = buttons;
    if (!linear) {
        dragValue = valueFromPoint(where);
        setValue(dragValue);
        if (isDirty()) {
            notifyListener(context);
        }
    }
}

void CKnob::onMouseMoved(CDrawContext* context, const CPoint& where, long buttons) {
    if (!tracking) {
        return;
    }
    if (linear) {
        if ((buttons & (kButtonBits | kModifierBits)) != anchorState) {
            // New buttons or modifiers: the new divisor applies from the last point on.
            anchorValue = dragValue;
            anchorPoint = lastPoint;
            anchorState = buttons & (kButtonBits | kModifierBits);
        }
        const float divisor = (buttons & kShift) != 0 ? kLinearRange * zoomFactor : kLinearRange;
        const float d = static_cast<float>((where.h - anchorPoint.h) + (anchorPoint.v - where.v));
        dragValue = clampValue(anchorValue + d / divisor);
    } else {
        float v = valueFromPoint(where);
        // A jump across the gap keeps the end that was reached.
        if (std::fabs(v - dragValue) > 0.5f) {
            v = dragValue > 0.5f ? 1.0f : 0.0f;
        }
        dragValue = v;
    }
    lastPoint = where;
    // A move too small to move the handle is not reported, and the knob keeps the value it
    // last reported (and the listener may have rounded): the drag itself goes on from
    // dragValue.
    const float reported = getValue();
    setValue(dragValue);
    if (isDirty()) {
        notifyListener(context);
    } else {
        setValue(reported);
    }
}

void CKnob::onMouseUp(CDrawContext*, const CPoint&, long) {
    if (tracking) {
        tracking = false;
        endEdit();
    }
}

void CKnob::cancelTracking(CDrawContext* context) {
    onMouseUp(context, lastPoint, 0);
}

long CKnob::onKeyDown(CKeyCode& key) {
    float direction = 0.0f;
    switch (key.virt) {
    case halvo::keys::kUp:
    case halvo::keys::kRight:
        direction = 1.0f;
        break;
    case halvo::keys::kDown:
    case halvo::keys::kLeft:
        direction = -1.0f;
        break;
    default:
        return -1;
    }
    float delta = wheelInc * direction;
    if ((key.modifier & halvo::keys::kModShift) != 0) {
        delta *= 0.1f;
    }
    stepValue(delta, frame != nullptr ? frame->getDrawContext() : nullptr);
    return 1;
}

CAnimKnob::CAnimKnob(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                     const CPoint& offset, long subPixmaps, CCoord heightOfOneImage)
    : CKnob(size, listener, tag, background, nullptr, offset), subPixmaps(subPixmaps),
      heightOfOneImage(heightOfOneImage) {}

void CAnimKnob::draw(CDrawContext* context) {
    const float v = getValue();
    if (background != nullptr && subPixmaps > 0) {
        long index = static_cast<long>(static_cast<float>(subPixmaps - 1) * v);
        if (index < 0) {
            index = 0;
        }
        if (index > subPixmaps - 1) {
            index = subPixmaps - 1;
        }
        if (inverseBitmap) {
            index = subPixmaps - 1 - index;
        }
        background->draw(
            context, size,
            CPoint(offset.h, offset.v + static_cast<CCoord>(index) * heightOfOneImage));
    }
    recordDrawn(v);
}

bool CAnimKnob::onWheel(CDrawContext*, const CPoint&, float) {
    return true;
}
