// The one interface behind which the toolkit keeps drawing and the window system: decoded
// images, a painter that draws into an image, and the window port a frame lives in. Linux
// paints with cairo and opens X11 child windows; Windows paints with GDI+ and opens child
// HWNDs; both have an offscreen port for tests and snapshots.
#pragma once

#include "Types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace halvo::toolkit {

// Pixels as both cairo and GDI+ take them: one 32-bit word per pixel, alpha in the top byte,
// colour premultiplied by alpha, rows top to bottom without padding.
struct Image {
    int width = 0;
    int height = 0;
    bool blends = false; // drawn with its alpha (PNG) rather than copied (BITMAP)
    std::vector<std::uint32_t> pixels;

    void resize(int w, int h);
    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// Decoders: PNG files, and BITMAP resources (a device-independent bitmap that starts at its
// info header). Both answer false and leave out empty on data they cannot read.
bool decodePng(const unsigned char* data, std::size_t size, Image& out);
bool decodeDib(const unsigned char* data, std::size_t size, Image& out);
bool writePng(const Image& image, const char* path);

// How many images were decoded in this process: tests prove the editor's cache with it.
long decodedImageCount();
void countDecodedImage();

// Font numbers map to pixel sizes; kNormalFontSmall is the 11-pixel face.
int fontPixelSize(int fontId);

// Draws into one Image. Coordinates are the image's pixels.
class Painter {
public:
    virtual ~Painter() = default;
    virtual void setClip(const CRect& clip) = 0;
    virtual void fillRect(const CRect& rect, const CColor& color) = 0;
    virtual void frameRect(const CRect& rect, const CColor& color) = 0;
    virtual void line(const CPoint& from, const CPoint& to, const CColor& color) = 0;
    // The part of source at offset, drawn into dest; blended when source.blends.
    virtual void image(const Image& source, const CRect& dest, const CPoint& offset) = 0;
    virtual void text(const char* text, const CRect& rect, int fontId, const CColor& color,
                      CHoriTxtAlign align) = 0;
    virtual int textWidth(const char* text, int fontId) = 0;
};
std::unique_ptr<Painter> createPainter(Image& target);

// What a window port reports to its frame. All calls come on the user-interface thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void onMouseDown(const CPoint& where, long buttons) = 0;
    virtual void onMouseMoved(const CPoint& where, long buttons) = 0;
    virtual void onMouseUp(const CPoint& where, long buttons) = 0;
    virtual bool onWheel(const CPoint& where, float distance, long buttons) = 0;
    virtual long onKeyDown(CKeyCode& key) = 0;
    virtual long onKeyUp(CKeyCode& key) = 0;
    virtual void onFocusLost() = 0;
    virtual void onExpose(const CRect& area) = 0;
    // The state and position that the last event carried (the offscreen port's live state).
    virtual long lastInputState() const = 0;
    virtual CPoint lastPointer() const = 0;
    // True once the frame is going away: the port stops dispatching.
    virtual bool isClosing() const = 0;
};

// The window a frame lives in: a native child window, or nothing but the frame's image.
class WindowPort {
public:
    virtual ~WindowPort() = default;
    virtual bool isNative() const = 0;
    // The native window itself (an X11 Window id or an HWND), none offscreen.
    virtual void* nativeHandle() const = 0;
    // Shows area of the frame's image.
    virtual void present(const Image& image, const CRect& area) = 0;
    // Reads and dispatches the pending window events (X11 reads them here, during idle).
    virtual void pumpEvents() = 0;
    // Live mouse buttons and modifier keys as CButtonState bits, and the pointer position.
    virtual long inputState() = 0;
    virtual CPoint pointer() = 0;
    virtual void takeKeyboardFocus() = 0;
    // The descriptor that turns readable when window events wait (X11's connection); -1 when
    // the port has none.
    virtual int eventFd() const { return -1; }
};

// A native child window of parent when parent is a window the platform can use, otherwise
// an offscreen port.
std::unique_ptr<WindowPort> createWindowPort(void* parent, int width, int height, EventSink& sink);
std::unique_ptr<WindowPort> createOffscreenPort(EventSink& sink);

// Process-wide knob mode: 0 and 1 circular, 2 linear.
void setKnobMode(int mode);
int knobMode();
constexpr int kCircularMode = 0;
constexpr int kRelativCircularMode = 1;
constexpr int kLinearMode = 2;

// Platform start-up that the editor asks for (GDI+ and OLE on Windows; nothing elsewhere).
std::uintptr_t startGraphics();
void stopGraphics(std::uintptr_t token);
void initializeOle();
void uninitializeOle();
std::uint32_t tickCount();

} // namespace halvo::toolkit
