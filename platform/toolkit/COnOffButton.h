// A two-state button: off image in the upper half of its bitmap, on image in the lower half.
#pragma once

#include "CView.h"

class COnOffButton : public CControl {
public:
    enum Style : long { kPostListenerUpdate = 0 };

    COnOffButton(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                 long style = kPostListenerUpdate);

    // The lower image for any value but 0.
    void draw(CDrawContext* context) override;
    // A left click sets 1 from 0 and 0 otherwise, then tells the listener inside one edit.
    void onMouseDown(CDrawContext* context, const CPoint& where, long buttons) override;

    long getStyle() const { return style; }

private:
    long style;
};
