// A test's look at an X display, kept apart from the X11 headers (their macros clash with
// GoogleTest's): a top-level window by its title, and the window manager's close request.
#pragma once

namespace halvo::test {

class X11Display {
public:
    explicit X11Display(const char* name);
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    bool open() const { return display != nullptr; }
    // A top-level window titled title and its size; 0 when there is none.
    unsigned long findWindow(const char* title, int& width, int& height);
    // What the window manager's close button sends.
    void requestClose(unsigned long window);

private:
    void* display = nullptr;
};

} // namespace halvo::test
