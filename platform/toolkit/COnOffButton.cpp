// The on/off button.
#include "COnOffButton.h"

#include "CBitmap.h"

COnOffButton::COnOffButton(const CRect& size, CControlListener* listener, long tag,
                           CBitmap* background, long style)
    : CControl(size, listener, tag, background), style(style) {}

void COnOffButton::draw(CDrawContext* context) {
    const float v = getValue();
    if (background != nullptr) {
        background->draw(context, size, CPoint(0, v != 0.0f ? size.height() : 0));
    }
    markDrawn(v);
}

void COnOffButton::onMouseDown(CDrawContext* context, const CPoint&, long buttons) {
    if ((buttons & kLButton) == 0 || offerModifierClick(context, buttons)) {
        return;
    }
    setValue(getValue() == 0.0f ? 1.0f : 0.0f);
    beginEdit();
    notifyListener(context);
    endEdit();
}
