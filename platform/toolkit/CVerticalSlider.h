// A vertical slider: a handle image moving between two positions over a background image.
#pragma once

#include "CView.h"

class CVerticalSlider : public CControl {
public:
    enum Style : long { kBottom = 1, kTop = 2 };

    // minPos and maxPos are the window rows of the handle's top at the ends of its travel.
    CVerticalSlider(const CRect& size, CControlListener* listener, long tag, CCoord minPos,
                    CCoord maxPos, CBitmap* handle, CBitmap* background,
                    const CPoint& offset = CPoint(), long style = kBottom);
    ~CVerticalSlider() override;

    void draw(CDrawContext* context) override;
    void onMouseDown(CDrawContext* context, const CPoint& where, long buttons) override;
    void onMouseMoved(CDrawContext* context, const CPoint& where, long buttons) override;
    void onMouseUp(CDrawContext* context, const CPoint& where, long buttons) override;
    void cancelTracking(CDrawContext* context) override;
    bool onWheel(CDrawContext* context, const CPoint& where, float distance) override;
    long onKeyDown(CKeyCode& key) override;

    void setOffsetHandle(const CPoint& p) { offsetHandle = p; }
    CPoint getOffsetHandle() const { return offsetHandle; }
    CCoord getMinPos() const { return minPos; }
    CCoord getMaxPos() const { return maxPos; }
    CBitmap* getHandle() const { return handle; }

private:
    float valueAt(const CPoint& where) const;

    CCoord minPos;
    CCoord maxPos;
    CBitmap* handle;
    CPoint offset;
    CPoint offsetHandle;
    long style;
    bool tracking = false;
};
