// A top-level window for a program that shows the editor on its own (halvo-live): the parent to
// give the editor's open, and whether the user has asked to close it. User-interface thread.
#pragma once

#include <memory>

namespace halvo::toolkit {

class TopLevelWindow {
public:
    virtual ~TopLevelWindow() = default;
    // The native window (an X11 window id) as the editor's open takes a parent.
    virtual void* parent() const = 0;
    // Reads the window's own events; false once the user has asked to close it.
    virtual bool pump() = 0;
};

// A window titled title of width x height, shown; none when there is no display to show it on.
std::unique_ptr<TopLevelWindow> createTopLevelWindow(const char* title, int width, int height);

} // namespace halvo::toolkit
