// The editor's knob: a film-strip knob whose N images each stand for an equal share 1/N of
// the range, which turns with the wheel, and whose fine (Shift) drag is five times slower.
#pragma once

#include "platform/toolkit/CKnob.h"

class CMyAnimKnob : public CAnimKnob {
public:
    static constexpr float kZoomFactor = 5.0f;

    CMyAnimKnob(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                long subPixmaps, CCoord heightOfOneImage);

    // Image trunc(value x N), at most N - 1; a negative value keeps image 0.
    void draw(CDrawContext* context) override;
    // One notch moves the value by the wheel increment, a tenth of it with Shift.
    bool onWheel(CDrawContext* context, const CPoint& where, float distance) override;

    // The image that value selects among count images.
    static long imageIndex(float value, long count);
};
