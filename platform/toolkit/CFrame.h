// The frame: the editor's window with its background and controls. It owns the window port
// (a native child window or offscreen), paints into its own image and shows it. Idle and
// every event redraw the controls whose values changed since they were last drawn.
// User-interface thread only.
#pragma once

#include "Backend.h"
#include "CDrawContext.h"
#include "Types.h"

#include <memory>
#include <vector>

class CBitmap;
class CView;

// Told when a control's drag or typed edit begins and ends; the editor passes it to its host.
class CEditListener {
public:
    virtual void beginEdit(long tag) = 0;
    virtual void endEdit(long tag) = 0;

protected:
    ~CEditListener() = default;
};

class CFrame : public halvo::toolkit::EventSink {
public:
    // A native child window of systemWindow where the platform has one, else offscreen.
    CFrame(const CRect& size, void* systemWindow, CEditListener* editor);
    ~CFrame() override; // releases every view
    CFrame(const CFrame&) = delete;
    CFrame& operator=(const CFrame&) = delete;

    // Destroys the frame now, or, when called from inside one of its own events, as soon as
    // that event has been handled.
    void release();

    void setBackground(CBitmap* bitmap);
    CBitmap* getBackground() const { return background; }
    // Takes the caller's reference to view.
    bool addView(CView* view, const CRect& mouseableArea, bool mouseEnabled = true);
    bool addView(CView* view);
    int getNbViews() const { return static_cast<int>(views.size()); }
    CView* getView(int index) const;

    void idle();
    void redrawDirty(); // paints the changed views into the image and shows them
    void redrawAll();

    void beginEdit(long tag);
    void endEdit(long tag);

    long getCurrentMouseButtons();
    CPoint getCurrentMouseLocation();
    CDrawContext* getDrawContext() { return context.get(); }
    CEditListener* getEditor() const { return editor; }
    const CRect& getViewSize() const { return size; }

    void setFocusView(CView* view);
    CView* getFocusView() const { return focusView; }
    void grabKeyboard();

    bool isNativeWindow() const { return port->isNative(); }
    // The window system's descriptor to watch for events (-1 when none): a host's event loop
    // calls idle when it turns readable.
    int eventFd() const { return port->eventFd(); }
    void* nativeWindow() const { return port->nativeHandle(); }
    // The window's pixels as last painted (after redrawDirty).
    const halvo::toolkit::Image& image() const { return backBuffer; }
    bool renderToPng(const char* path);

    // Events, in frame pixels, from the window port (or a test).
    void onMouseDown(const CPoint& where, long buttons) override;
    void onMouseMoved(const CPoint& where, long buttons) override;
    void onMouseUp(const CPoint& where, long buttons) override;
    bool onWheel(const CPoint& where, float distance, long buttons) override;
    long onKeyDown(CKeyCode& key) override;
    long onKeyUp(CKeyCode& key) override;
    void onFocusLost() override;
    void onExpose(const CRect& area) override;
    long lastInputState() const override { return lastState; }
    CPoint lastPointer() const override { return lastWhere; }
    bool isClosing() const override { return closing; }

private:
    // Keeps the frame alive through an event; the last one out deletes a released frame.
    class Dispatch {
    public:
        explicit Dispatch(CFrame& frame) : frame(frame) { ++frame.depth; }
        ~Dispatch() { --frame.depth; }
        Dispatch(const Dispatch&) = delete;
        Dispatch& operator=(const Dispatch&) = delete;

    private:
        CFrame& frame;
    };
    void finishDispatch();
    CView* viewAt(const CPoint& where) const;
    void repaint(const CRect& area);
    void show();

    CRect size;
    CEditListener* editor;
    CBitmap* background = nullptr;
    std::vector<CView*> views;
    CView* mouseView = nullptr;
    CView* focusView = nullptr;
    halvo::toolkit::Image backBuffer;
    std::unique_ptr<halvo::toolkit::Painter> painter;
    std::unique_ptr<CDrawContext> context;
    std::unique_ptr<halvo::toolkit::WindowPort> port;
    CRect pendingShow;
    bool backgroundPending = true;
    long lastState = 0;
    CPoint lastWhere;
    int depth = 0;
    bool closing = false;
};
