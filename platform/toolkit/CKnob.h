// Knobs: CKnob turns with the mouse (linear or circular drag under the process-wide knob
// mode), the arrow keys and a Ctrl-click to its default; CAnimKnob draws one image of a
// vertical film strip for its value.
#pragma once

#include "CView.h"

class CKnob : public CControl {
public:
    CKnob(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
          CBitmap* handle, const CPoint& offset = CPoint());
    ~CKnob() override;

    void draw(CDrawContext* context) override;
    void onMouseDown(CDrawContext* context, const CPoint& where, long buttons) override;
    void onMouseMoved(CDrawContext* context, const CPoint& where, long buttons) override;
    void onMouseUp(CDrawContext* context, const CPoint& where, long buttons) override;
    void cancelTracking(CDrawContext* context) override;
    long onKeyDown(CKeyCode& key) override;

    // Changed only when the handle point of the value moved and the value differs from the
    // one last drawn (or when marked dirty).
    bool isDirty() const override;

    void setStartAngle(float radians) { startAngle = radians; }
    float getStartAngle() const { return startAngle; }
    void setRangeAngle(float radians) { rangeAngle = radians; }
    float getRangeAngle() const { return rangeAngle; }
    void setZoomFactor(float factor) { zoomFactor = factor; }
    float getZoomFactor() const { return zoomFactor; }
    void setHandleColor(const CColor& color) { handleColor = color; }

    // The point at the knob's radius in the direction of value, in view pixels.
    CPoint valueToPoint(float v) const;
    // The value that a direction from the centre stands for (circular drag).
    float valueFromPoint(const CPoint& where) const;
    bool isTracking() const { return tracking; }

    static constexpr float kLinearRange = 300.0f; // pixels of linear drag over the whole range

protected:
    void recordDrawn(float drawnValue);

    CBitmap* handle;
    CPoint offset;
    CPoint lastDrawnPoint;
    float startAngle = -2.35619449f; // -135 degrees: value 0 at the lower left
    float rangeAngle = -4.71238898f; // 270 degrees clockwise
    float zoomFactor = 1.5f;
    CColor handleColor = kWhiteCColor;

private:
    bool tracking = false;
    bool linear = true;
    float anchorValue = 0.0f;
    float dragValue = 0.0f;
    CPoint anchorPoint;
    CPoint lastPoint;
    long anchorState = 0;
};

class CAnimKnob : public CKnob {
public:
    CAnimKnob(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
              const CPoint& offset, long subPixmaps, CCoord heightOfOneImage);

    // Image floor((N - 1) x value) of the strip.
    void draw(CDrawContext* context) override;
    // The film-strip knob takes the wheel and does nothing with it.
    bool onWheel(CDrawContext* context, const CPoint& where, float distance) override;

    long getNumSubPixmaps() const { return subPixmaps; }
    CCoord getHeightOfOneImage() const { return heightOfOneImage; }
    void setInverseBitmap(bool state) { inverseBitmap = state; }
    bool getInverseBitmap() const { return inverseBitmap; }

protected:
    long subPixmaps;
    CCoord heightOfOneImage;
    bool inverseBitmap = false;
};
