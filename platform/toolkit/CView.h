// Views and controls. A view has a rectangle, a mouse area and a dirty flag; a control adds a
// value kept within 0 to 1, a default value, a tag, a listener and a wheel increment.
// Everything runs on the user-interface thread except setValue and getValue, which any
// thread may call: the value is one atomic 32-bit float that the next redraw shows.
#pragma once

#include "Types.h"

#include <atomic>

class CBitmap;
class CControl;
class CDrawContext;
class CFrame;

class CView {
public:
    explicit CView(const CRect& size);
    virtual ~CView();
    CView(const CView&) = delete;
    CView& operator=(const CView&) = delete;

    void remember() { ++references; }
    void forget(); // deletes the view with its last reference

    virtual void draw(CDrawContext* context);
    virtual void onMouseDown(CDrawContext* context, const CPoint& where, long buttons);
    virtual void onMouseMoved(CDrawContext* context, const CPoint& where, long buttons);
    virtual void onMouseUp(CDrawContext* context, const CPoint& where, long buttons);
    // Ends a gesture that will see no mouse-up (the window goes away in the middle of it).
    virtual void cancelTracking(CDrawContext* context);
    virtual bool onWheel(CDrawContext* context, const CPoint& where, float distance);
    virtual long onKeyDown(CKeyCode& key);
    virtual long onKeyUp(CKeyCode& key);
    virtual void takeFocus() {}
    virtual void looseFocus() {}

    virtual bool isDirty() const { return dirty; }
    virtual void setDirty(bool state = true) { dirty = state; }

    const CRect& getViewSize() const { return size; }
    void setViewSize(const CRect& rect) { size = rect; }
    const CRect& getMouseableArea() const { return mouseArea; }
    void setMouseableArea(const CRect& rect) { mouseArea = rect; }
    bool getMouseEnabled() const { return mouseEnabled; }
    void setMouseEnabled(bool state) { mouseEnabled = state; }
    bool getTransparency() const { return transparent; }
    void setTransparency(bool state) { transparent = state; }
    bool wantsFocus() const { return focusable; }
    void setWantsFocus(bool state) { focusable = state; }

    CFrame* getFrame() const { return frame; }
    void attached(CFrame* owner) { frame = owner; }

protected:
    CRect size;
    CRect mouseArea;
    CFrame* frame = nullptr;
    bool dirty = true;
    bool mouseEnabled = true;
    bool transparent = false;
    bool focusable = false;

private:
    int references = 1;
};

class CControlListener {
public:
    virtual ~CControlListener() = default;
    virtual void valueChanged(CDrawContext* context, CControl* control) = 0;
    // A click with a modifier is offered here first; nonzero means the listener handled it.
    virtual long controlModifierClicked(CDrawContext* /*context*/, CControl* /*control*/,
                                        long /*button*/) {
        return 0;
    }
};

class CControl : public CView {
public:
    CControl(const CRect& size, CControlListener* listener = nullptr, long tag = 0,
             CBitmap* background = nullptr);
    ~CControl() override;

    // Stores the value, kept within 0 to 1; draws nothing. Any thread.
    virtual void setValue(float value);
    virtual float getValue() const { return value.load(std::memory_order_relaxed); }

    void setDefaultValue(float v) { defaultValue = v; }
    float getDefaultValue() const { return defaultValue; }
    void setTag(long t) { tag = t; }
    long getTag() const { return tag; }
    void setListener(CControlListener* l) { listener = l; }
    CControlListener* getListener() const { return listener; }
    void setWheelInc(float increment) { wheelInc = increment; }
    float getWheelInc() const { return wheelInc; }
    CBitmap* getBackground() const { return background; }
    void setBackground(CBitmap* bitmap);

    // Dirty when marked so, or when the value differs from the one last drawn.
    bool isDirty() const override;
    void setDirty(bool state = true) override;

    // Tell the frame (and so the host) that a user gesture on this control starts or ends.
    void beginEdit();
    void endEdit();

    // Ctrl with the left button alone: the default value, reported inside one edit.
    bool checkDefaultValue(CDrawContext* context, long buttons);

protected:
    // A view calls this from draw with the value it drew.
    void markDrawn(float drawnValue);
    void notifyListener(CDrawContext* context);
    // Moves the value by delta (clamped) and, when that counts as a change, tells the listener
    // inside one begin and end of edit: a wheel notch or an arrow key.
    void stepValue(float delta, CDrawContext* context);
    // Offers a modifier click to the listener; true when it took the click.
    bool offerModifierClick(CDrawContext* context, long buttons);

    static float clampValue(float v);

    CControlListener* listener;
    long tag;
    std::atomic<float> value{0.0f};
    float lastValue = -1.0f; // the value last drawn; -1 before the first draw
    float defaultValue = 0.5f;
    float wheelInc = 0.1f;
    CBitmap* background;

    static_assert(std::atomic<float>::is_always_lock_free);
};
