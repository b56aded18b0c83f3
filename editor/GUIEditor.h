// The plug-in's window, for any front end that can give it a parent window (an X11 window on
// Linux, an HWND on Windows) or none (offscreen). It builds one control per parameter row on
// every open and carries changes both ways: a control's change leaves through the
// controller's setParameterAutomated, a parameter's change arrives through parameterChanged.
// Open, close, idle, keys and valueChanged run on the user-interface thread;
// parameterChanged on whichever thread changed the parameter.
#pragma once

#include "core/EditorController.h"
#include "core/ParamSpec.h"
#include "frame/Capacities.h"
#include "platform/toolkit/CFrame.h"
#include "platform/toolkit/CView.h"

#include <array>
#include <atomic>
#include <cstdint>

class CBitmap;

class GUIEditor : public CControlListener, public CEditListener, public halvo::ParameterView {
public:
    // Registers itself as the controller's view for its whole life.
    explicit GUIEditor(halvo::EditorController& controller);
    ~GUIEditor();
    GUIEditor(const GUIEditor&) = delete;
    GUIEditor& operator=(const GUIEditor&) = delete;

    int width() const;
    int height() const;

    // Builds the window inside parent (offscreen without one); a window that is still open is
    // closed first. Always answers true.
    bool open(void* parent);
    void close();
    bool isWindowOpen() const { return opened.load(std::memory_order_seq_cst); }
    // The parent window given to the last open, none after close.
    void* parentWindow() const { return systemWindow; }
    // The window itself while open (its native child window; none offscreen or closed).
    void* nativeWindow() const { return frame != nullptr ? frame->nativeWindow() : nullptr; }

    // Reads the window's events and redraws what changed: call it regularly while open.
    void idle();
    bool onKeyDown(std::int32_t character, std::int32_t virtualKey, std::int32_t modifiers);
    bool onKeyUp(std::int32_t character, std::int32_t virtualKey, std::int32_t modifiers);
    bool onWheel(float distance);
    // How knobs follow the mouse (0 circular, 1 relative circular, 2 linear), process-wide.
    static void setKnobMode(std::int32_t mode);
    // Writes what the window shows (drawn afresh where values changed) to a PNG file.
    bool renderToPng(const char* path);

    // Shows a stored parameter value in its control and display; dropped while closed.
    void parameterChanged(std::int32_t index, float value) override;
    void valueChanged(CDrawContext* context, CControl* control) override;

    // Only host parameters are announced as gestures.
    void beginEdit(long tag) override;
    void endEdit(long tag) override;

    CBitmap* getBackground() const { return background; }
    CFrame* getFrame() const { return frame; }
    // The control of a parameter row while the window is open (user-interface thread).
    CControl* control(std::int32_t row) const;

    // Where each row's control sits, from the parameter table (a test may move one).
    std::array<halvo::ParamSpec, halvo::kParamRecordCount> layout = halvo::kParamSpecs;

private:
    CControl* buildControl(std::int32_t row, const CRect& rect);
    void destroyFrame();

    halvo::EditorController& controller;
    std::array<CControl*, halvo::kParamRecordCount> controls{};
    CBitmap* background = nullptr;
    CFrame* frame = nullptr;
    void* systemWindow = nullptr;
    bool inIdle = false;
    // opened guards the controls; inFlight counts parameterChanged calls past their test of
    // it, so that close frees the controls only once none can still touch them.
    std::atomic<bool> opened{false};
    std::atomic<int> inFlight{0};
    std::uintptr_t gdiplusToken = 0;
};
