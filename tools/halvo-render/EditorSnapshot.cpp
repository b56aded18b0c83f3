// The editor shown as a Linux host shows it: a top-level X11 window of the editor's size is
// handed to effEditOpen, the editor is idled until it has drawn, and the window's pixels are
// read back and written as a PNG (in place of the file, like the audio output).
#include "EditorSnapshot.h"

#include "OutputFile.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace halvo::render {

namespace {

constexpr int kIdleRounds = 25;             // editor idles before the pixels are read
constexpr long kIdleNanoseconds = 20000000; // 20 ms between idles
constexpr int kMaxEditorSide = 4096;

int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

// The colour channel that mask selects, scaled to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    const unsigned long top = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / top);
}

void pause() {
    timespec t{0, kIdleNanoseconds};
    nanosleep(&t, nullptr);
}

bool editorSize(const host::PluginInstance& plugin, int& width, int& height) {
    ERect* rect = nullptr;
    plugin.dispatch(effEditGetRect, 0, 0, &rect);
    if (rect == nullptr) {
        return false;
    }
    width = rect->right - rect->left;
    height = rect->bottom - rect->top;
    return width > 0 && height > 0 && width <= kMaxEditorSide && height <= kMaxEditorSide;
}

void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

bool writePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb,
              std::string& error) {
    std::vector<std::uint8_t> png;
    if (stbi_write_png_to_func(appendBytes, &png, width, height, 3, rgb.data(), width * 3) == 0) {
        error = "cannot write " + path + ": the picture could not be encoded";
        return false;
    }
    OutputFile out;
    if (!out.open(path, error)) {
        return false;
    }
    for (std::size_t done = 0; done < png.size();) {
        const ssize_t n = ::write(out.fd(), png.data() + done, png.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return out.commit(error);
}

} // namespace

bool writeEditorSnapshot(const host::PluginInstance& plugin, const std::string& path,
                         std::string& error) {
    if ((plugin.effect()->flags & effFlagsHasEditor) == 0) {
        error = "cannot write " + path + ": the plug-in has no editor";
        return false;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        error = "--snapshot needs an X display to show the editor in: set DISPLAY, or run "
                "under xvfb-run";
        return false;
    }
    XErrorHandler previous = XSetErrorHandler(ignoreXError);
    int width = 0;
    int height = 0;
    const bool sized = editorSize(plugin, width, height);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                                              static_cast<unsigned>(sized ? width : 1),
                                              static_cast<unsigned>(sized ? height : 1), 0, 0, 0);
    XStoreName(display, window, "halvo-render snapshot");
    XMapRaised(display, window);
    XSync(display, False);

    bool ok = plugin.dispatch(effEditOpen, 0, 0,
                              reinterpret_cast<void*>(static_cast<std::uintptr_t>(window))) != 0;
    // Some editors know their size only once open.
    int openWidth = 0;
    int openHeight = 0;
    if (ok && editorSize(plugin, openWidth, openHeight) &&
        (openWidth != width || openHeight != height)) {
        width = openWidth;
        height = openHeight;
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    }
    ok = ok && width > 0 && height > 0;
    std::vector<std::uint8_t> rgb;
    if (ok) {
        for (int i = 0; i < kIdleRounds; ++i) {
            plugin.dispatch(effEditIdle);
            XSync(display, False);
            pause();
        }
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image != nullptr) {
            rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    std::uint8_t* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) +
                                            static_cast<size_t>(x)) *
                                           3];
                    p[0] = channel(pixel, image->red_mask);
                    p[1] = channel(pixel, image->green_mask);
                    p[2] = channel(pixel, image->blue_mask);
                }
            }
            XDestroyImage(image);
        }
    }
    plugin.dispatch(effEditClose);
    XDestroyWindow(display, window);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);

    if (!ok) {
        error = "cannot write " + path + ": the plug-in did not open its editor";
        return false;
    }
    if (rgb.empty()) {
        error = "cannot write " + path + ": the editor window could not be read back";
        return false;
    }
    return writePng(path, width, height, rgb, error);
}

} // namespace halvo::render
