// The Win32 port: a child window of the host's HWND. Messages arrive through the host's
// message loop; the frame's picture is copied to the window on WM_PAINT. Also the platform
// start-up the editor asks for: GDI+ sessions, OLE, the tick count.
#include "Gdiplus.h"

#include "platform/os/Os.h"
#include "platform/toolkit/Backend.h"

#include <ole2.h>
#include <windowsx.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace halvo::toolkit {

namespace {

std::mutex sessionLock;
int editorSessions = 0;
ULONG_PTR fallbackToken = 0;

HINSTANCE ownInstance() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ownInstance), &module);
    return module;
}

long modifierState() {
    long bits = 0;
    if ((GetKeyState(VK_SHIFT) & 0x8000) != 0) {
        bits |= kShift;
    }
    if ((GetKeyState(VK_CONTROL) & 0x8000) != 0) {
        bits |= kControl;
    }
    if ((GetKeyState(VK_MENU) & 0x8000) != 0) {
        bits |= kAlt;
    }
    return bits;
}

long messageState(WPARAM w) {
    long bits = modifierState();
    if ((w & MK_LBUTTON) != 0) {
        bits |= kLButton;
    }
    if ((w & MK_MBUTTON) != 0) {
        bits |= kMButton;
    }
    if ((w & MK_RBUTTON) != 0) {
        bits |= kRButton;
    }
    return bits;
}

unsigned char virtualKey(WPARAM vk) {
    using namespace halvo::keys;
    switch (vk) {
    case VK_BACK:
        return kBack;
    case VK_TAB:
        return kTab;
    case VK_RETURN:
        return kReturn;
    case VK_ESCAPE:
        return kEscape;
    case VK_END:
        return kEnd;
    case VK_HOME:
        return kHome;
    case VK_LEFT:
        return kLeft;
    case VK_UP:
        return kUp;
    case VK_RIGHT:
        return kRight;
    case VK_DOWN:
        return kDown;
    case VK_DELETE:
        return kDelete;
    default:
        return 0;
    }
}

unsigned char keyModifiers() {
    unsigned char m = 0;
    const long s = modifierState();
    if ((s & kShift) != 0) {
        m |= halvo::keys::kModShift;
    }
    if ((s & kControl) != 0) {
        m |= halvo::keys::kModControl;
    }
    if ((s & kAlt) != 0) {
        m |= halvo::keys::kModAlt;
    }
    return m;
}

class Win32Port;
HALVO_ENTRY_ALIGN LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM w, LPARAM l);

// The window class, registered while any window of ours exists.
class WindowClass {
public:
    const char* acquire() {
        std::lock_guard<std::mutex> guard(lock);
        if (users++ == 0) {
            std::snprintf(name, sizeof name, "HalvoToolkitWindow%p",
                          static_cast<void*>(ownInstance()));
            WNDCLASSA wc{};
            wc.style = CS_DBLCLKS;
            wc.lpfnWndProc = windowProc;
            wc.hInstance = ownInstance();
            wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
            wc.lpszClassName = name;
            RegisterClassA(&wc);
        }
        return name;
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        if (--users == 0) {
            UnregisterClassA(name, ownInstance());
        }
    }

private:
    std::mutex lock;
    int users = 0;
    char name[64] = {};
};

WindowClass windowClass;

class Win32Port final : public WindowPort {
public:
    explicit Win32Port(EventSink& sink) : sink(sink) {}
    ~Win32Port() override {
        if (hwnd != nullptr) {
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
            if (GetCapture() == hwnd) {
                ReleaseCapture();
            }
            DestroyWindow(hwnd);
            windowClass.release();
        }
    }
    Win32Port(const Win32Port&) = delete;
    Win32Port& operator=(const Win32Port&) = delete;

    bool create(HWND parent, int width, int height) {
        if (!IsWindow(parent)) {
            return false;
        }
        const char* name = windowClass.acquire();
        hwnd = CreateWindowExA(0, name, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width,
                               height, parent, nullptr, ownInstance(), nullptr);
        if (hwnd == nullptr) {
            windowClass.release();
            return false;
        }
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        return true;
    }

    bool isNative() const override { return true; }
    void* nativeHandle() const override { return hwnd; }

    void present(const Image& image, const CRect& area) override {
        picture = &image;
        if (paintDc != nullptr) {
            blit(paintDc, area);
            return;
        }
        RECT r{area.left, area.top, area.right, area.bottom};
        InvalidateRect(hwnd, &r, FALSE);
    }

    void pumpEvents() override {} // messages come through the host's loop

    long inputState() override {
        long bits = modifierState();
        const bool swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
        if ((GetAsyncKeyState(swapped ? VK_RBUTTON : VK_LBUTTON) & 0x8000) != 0) {
            bits |= kLButton;
        }
        if ((GetAsyncKeyState(VK_MBUTTON) & 0x8000) != 0) {
            bits |= kMButton;
        }
        if ((GetAsyncKeyState(swapped ? VK_LBUTTON : VK_RBUTTON) & 0x8000) != 0) {
            bits |= kRButton;
        }
        return bits;
    }

    CPoint pointer() override {
        POINT p{};
        GetCursorPos(&p);
        ScreenToClient(hwnd, &p);
        return CPoint(p.x, p.y);
    }

    void takeKeyboardFocus() override { SetFocus(hwnd); }

    // Handles one message; the port may be gone when a sink call returns, so nothing of it
    // is touched after one.
    LRESULT handle(UINT message, WPARAM w, LPARAM l) {
        const CPoint where(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HWND window = hwnd;
            paintDc = BeginPaint(window, &ps);
            const CRect area(ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom);
            sink.onExpose(area); // presents the area, drawn afresh where values changed
            paintDc = nullptr;
            EndPaint(window, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_GETDLGCODE:
            return DLGC_WANTALLKEYS;
        case WM_LBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_MBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
            SetCapture(hwnd);
            sink.onMouseDown(where, messageState(w));
            return 0;
        case WM_MOUSEMOVE:
            sink.onMouseMoved(where, messageState(w));
            return 0;
        case WM_LBUTTONUP:
        case WM_MBUTTONUP:
        case WM_RBUTTONUP: {
            const long state = messageState(w);
            if ((state & kButtonBits) == 0 && GetCapture() == hwnd) {
                ReleaseCapture();
            }
            sink.onMouseUp(where, state);
            return 0;
        }
        case WM_MOUSEWHEEL: {
            POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
            ScreenToClient(hwnd, &p);
            const float distance =
                static_cast<float>(GET_WHEEL_DELTA_WPARAM(w)) / static_cast<float>(WHEEL_DELTA);
            sink.onWheel(CPoint(p.x, p.y), distance, messageState(GET_KEYSTATE_WPARAM(w)));
            return 0;
        }
        case WM_KEYDOWN: {
            CKeyCode key;
            key.virt = virtualKey(w);
            key.modifier = keyModifiers();
            if (key.virt != 0) {
                sink.onKeyDown(key);
                return 0;
            }
            break;
        }
        case WM_CHAR:
            if (w >= 32 && w < 256) {
                CKeyCode key;
                key.character = static_cast<std::int32_t>(w);
                key.modifier = keyModifiers();
                sink.onKeyDown(key);
                return 0;
            }
            break;
        case WM_KILLFOCUS:
            sink.onFocusLost();
            return 0;
        default:
            break;
        }
        return DefWindowProcA(hwnd, message, w, l);
    }

private:
    void blit(HDC dc, const CRect& area) {
        const Image& image = *picture;
        const CRect r = area.intersection(CRect(0, 0, image.width, image.height));
        if (r.isEmpty()) {
            return;
        }
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = image.width;
        info.bmiHeader.biHeight = -image.height; // top-down, as the image is
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        // SetDIBitsToDevice counts scan lines from the bottom of a top-down bitmap.
        SetDIBitsToDevice(dc, r.left, r.top, static_cast<DWORD>(r.width()),
                          static_cast<DWORD>(r.height()), r.left, image.height - r.bottom, 0,
                          static_cast<UINT>(image.height), image.pixels.data(), &info,
                          DIB_RGB_COLORS);
    }

    EventSink& sink;
    HWND hwnd = nullptr;
    HDC paintDc = nullptr;
    const Image* picture = nullptr;
};

HALVO_ENTRY_ALIGN LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto* port = reinterpret_cast<Win32Port*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (port == nullptr) {
        return DefWindowProcA(hwnd, message, w, l);
    }
    return port->handle(message, w, l);
}

} // namespace

void ensureGdiplus() {
    std::lock_guard<std::mutex> guard(sessionLock);
    if (editorSessions == 0 && fallbackToken == 0) {
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&fallbackToken, &input, nullptr);
    }
}

std::unique_ptr<WindowPort> createWindowPort(void* parent, int width, int height, EventSink& sink) {
    if (parent != nullptr) {
        auto port = std::make_unique<Win32Port>(sink);
        if (port->create(static_cast<HWND>(parent), width, height)) {
            return port;
        }
    }
    return createOffscreenPort(sink);
}

std::uintptr_t startGraphics() {
    // Version 1, no debug callback, GDI+'s background thread and external codecs in use.
    Gdiplus::GdiplusStartupInput input(nullptr, FALSE, FALSE);
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(sessionLock);
    ++editorSessions;
    return static_cast<std::uintptr_t>(token);
}

void stopGraphics(std::uintptr_t token) {
    if (token == 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(sessionLock);
        --editorSessions;
    }
    Gdiplus::GdiplusShutdown(static_cast<ULONG_PTR>(token));
}

namespace {
// OleInitialize is per thread; an editor made on a thread that has another apartment keeps
// its hands off OleUninitialize.
thread_local int oleDepth = 0;
} // namespace

void initializeOle() {
    const HRESULT result = OleInitialize(nullptr);
    if (result == S_OK || result == S_FALSE) {
        ++oleDepth;
    }
}

void uninitializeOle() {
    if (oleDepth > 0) {
        --oleDepth;
        OleUninitialize();
    }
}

std::uint32_t tickCount() {
    return GetTickCount();
}

} // namespace halvo::toolkit
