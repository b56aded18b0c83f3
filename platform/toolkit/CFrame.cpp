// The frame: views, redraw, event routing and the window port.
#include "CFrame.h"

#include "CBitmap.h"
#include "CView.h"

CFrame::CFrame(const CRect& size, void* systemWindow, CEditListener* editor)
    : size(0, 0, size.width() > 0 ? size.width() : 0, size.height() > 0 ? size.height() : 0),
      editor(editor) {
    backBuffer.resize(this->size.width(), this->size.height());
    painter = halvo::toolkit::createPainter(backBuffer);
    context = std::make_unique<CDrawContext>(*painter, this);
    port = halvo::toolkit::createWindowPort(systemWindow, this->size.width(), this->size.height(),
                                            *this);
}

CFrame::~CFrame() {
    // A gesture or an edit in progress ends without a change; the host still sees its end.
    if (mouseView != nullptr) {
        mouseView->cancelTracking(context.get());
        mouseView = nullptr;
    }
    if (focusView != nullptr) {
        focusView->cancelTracking(context.get());
        focusView = nullptr;
    }
    port.reset();
    for (CView* view : views) {
        view->forget();
    }
    views.clear();
    if (background != nullptr) {
        background->forget();
    }
}

void CFrame::release() {
    if (depth > 0) {
        closing = true;
        return;
    }
    delete this;
}

void CFrame::finishDispatch() {
    if (depth == 0 && closing) {
        delete this;
    }
}

void CFrame::setBackground(CBitmap* bitmap) {
    if (bitmap != nullptr) {
        bitmap->remember();
    }
    if (background != nullptr) {
        background->forget();
    }
    background = bitmap;
    backgroundPending = true;
}

bool CFrame::addView(CView* view) {
    return view != nullptr && addView(view, view->getViewSize(), view->getMouseEnabled());
}

bool CFrame::addView(CView* view, const CRect& mouseableArea, bool mouseEnabled) {
    if (view == nullptr) {
        return false;
    }
    view->setMouseableArea(mouseableArea);
    view->setMouseEnabled(mouseEnabled);
    view->attached(this);
    view->setDirty(true);
    views.push_back(view);
    return true;
}

CView* CFrame::getView(int index) const {
    return index >= 0 && index < getNbViews() ? views[static_cast<size_t>(index)] : nullptr;
}

CView* CFrame::viewAt(const CPoint& where) const {
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        CView* view = *it;
        if (view->getMouseEnabled() && view->getMouseableArea().pointInside(where)) {
            return view;
        }
    }
    return nullptr;
}

void CFrame::repaint(const CRect& area) {
    const CRect clip = area.intersection(size);
    painter->setClip(clip);
    if (!clip.isEmpty()) {
        if (background != nullptr && background->isLoaded()) {
            background->draw(context.get(), clip, clip.topLeft());
        } else {
            painter->fillRect(clip, kBlackCColor);
        }
    }
    // Every view that overlaps the area is drawn again, in the order added.
    for (CView* view : views) {
        if (view->getViewSize().intersects(clip)) {
            view->draw(context.get());
        }
    }
    pendingShow = pendingShow.united(clip);
}

void CFrame::redrawDirty() {
    if (backgroundPending) {
        backgroundPending = false;
        repaint(size);
    }
    for (CView* view : views) {
        if (!view->isDirty()) {
            continue;
        }
        const CRect area = view->getViewSize().intersection(size);
        if (area.isEmpty()) {
            // An invisible control is drawn into nothing, so that it counts as clean.
            painter->setClip(CRect());
            view->draw(context.get());
        } else {
            repaint(area);
        }
    }
    show();
}

void CFrame::redrawAll() {
    backgroundPending = true;
    redrawDirty();
}

void CFrame::show() {
    if (!pendingShow.isEmpty()) {
        port->present(backBuffer, pendingShow);
        pendingShow = CRect();
    }
}

void CFrame::idle() {
    {
        Dispatch dispatch(*this);
        port->pumpEvents();
        if (!closing) {
            redrawDirty();
        }
    }
    finishDispatch();
}

void CFrame::beginEdit(long tag) {
    if (editor != nullptr) {
        editor->beginEdit(tag);
    }
}

void CFrame::endEdit(long tag) {
    if (editor != nullptr) {
        editor->endEdit(tag);
    }
}

long CFrame::getCurrentMouseButtons() {
    return port->inputState();
}
CPoint CFrame::getCurrentMouseLocation() {
    return port->pointer();
}

void CFrame::setFocusView(CView* view) {
    if (view == focusView) {
        return;
    }
    CView* old = focusView;
    focusView = view;
    if (old != nullptr) {
        old->looseFocus();
    }
    if (view != nullptr && focusView == view) {
        view->takeFocus();
    }
}

void CFrame::grabKeyboard() {
    port->takeKeyboardFocus();
}

bool CFrame::renderToPng(const char* path) {
    redrawDirty();
    return halvo::toolkit::writePng(backBuffer, path);
}

void CFrame::onMouseDown(const CPoint& where, long buttons) {
    {
        Dispatch dispatch(*this);
        lastState = buttons;
        lastWhere = where;
        redrawDirty();
        if (mouseView != nullptr) {
            // Another button during a gesture changes the gesture's state.
            mouseView->onMouseMoved(context.get(), where, buttons);
        } else {
            CView* hit = viewAt(where);
            setFocusView(hit != nullptr && hit->wantsFocus() ? hit : nullptr);
            if (hit != nullptr && !closing) {
                mouseView = hit;
                hit->onMouseDown(context.get(), where, buttons);
            }
        }
        if (!closing) {
            redrawDirty();
        }
    }
    finishDispatch();
}

void CFrame::onMouseMoved(const CPoint& where, long buttons) {
    {
        Dispatch dispatch(*this);
        lastState = buttons;
        lastWhere = where;
        if (mouseView != nullptr) {
            mouseView->onMouseMoved(context.get(), where, buttons);
            if (!closing) {
                redrawDirty();
            }
        }
    }
    finishDispatch();
}

void CFrame::onMouseUp(const CPoint& where, long buttons) {
    {
        Dispatch dispatch(*this);
        lastState = buttons;
        lastWhere = where;
        if (mouseView != nullptr) {
            CView* view = mouseView;
            if ((buttons & kButtonBits) == 0) {
                mouseView = nullptr;
                view->onMouseUp(context.get(), where, buttons);
            } else {
                view->onMouseMoved(context.get(), where, buttons);
            }
            if (!closing) {
                redrawDirty();
            }
        }
    }
    finishDispatch();
}

bool CFrame::onWheel(const CPoint& where, float distance, long buttons) {
    bool handled = false;
    {
        Dispatch dispatch(*this);
        lastState = buttons;
        lastWhere = where;
        redrawDirty();
        CView* view = mouseView != nullptr ? mouseView : viewAt(where);
        if (view != nullptr) {
            handled = view->onWheel(context.get(), where, distance);
        }
        if (!closing) {
            redrawDirty();
        }
    }
    finishDispatch();
    return handled;
}

long CFrame::onKeyDown(CKeyCode& key) {
    long handled = -1;
    {
        Dispatch dispatch(*this);
        redrawDirty();
        if (focusView != nullptr) {
            handled = focusView->onKeyDown(key);
        }
        if (!closing) {
            redrawDirty();
        }
    }
    finishDispatch();
    return handled;
}

long CFrame::onKeyUp(CKeyCode& key) {
    long handled = -1;
    {
        Dispatch dispatch(*this);
        if (focusView != nullptr) {
            handled = focusView->onKeyUp(key);
        }
    }
    finishDispatch();
    return handled;
}

void CFrame::onFocusLost() {
    {
        Dispatch dispatch(*this);
        setFocusView(nullptr);
        if (!closing) {
            redrawDirty();
        }
    }
    finishDispatch();
}

void CFrame::onExpose(const CRect& area) {
    // The uncovered part is shown again, with whatever changed since the last idle.
    pendingShow = pendingShow.united(area.intersection(size));
    redrawDirty();
}
