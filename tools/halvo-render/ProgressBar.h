// A progress bar on stderr, redrawn only when its text changes. Writes go straight to the
// descriptor from a fixed buffer.
#pragma once

#include <cstdint>

namespace halvo::render {

class ProgressBar {
public:
    // Shows nothing unless enabled; total may be 0 when the length is unknown.
    ProgressBar(bool enabled, std::int64_t total) : enabled(enabled), total(total) {}
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(std::int64_t done);
    void finish(); // clears the line

private:
    bool enabled;
    bool drawn = false;
    std::int64_t total;
    int lastPercent = -1;
};

} // namespace halvo::render
