// ProgressBar: forty cells and a percentage, carriage-return redrawn.
#include "ProgressBar.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace halvo::render {

namespace {
constexpr int kCells = 40;
}

void ProgressBar::update(std::int64_t done) {
    if (!enabled || total <= 0) {
        return;
    }
    const int percent = static_cast<int>(std::clamp<std::int64_t>(done * 100 / total, 0, 100));
    if (percent == lastPercent) {
        return;
    }
    lastPercent = percent;
    char line[kCells + 32];
    int n = std::snprintf(line, sizeof line, "\r[");
    const int filled = percent * kCells / 100;
    for (int i = 0; i < kCells; ++i) {
        line[n++] = i < filled ? '#' : ' ';
    }
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "] %3d%%", percent);
    const ssize_t written = ::write(STDERR_FILENO, line, static_cast<size_t>(n));
    (void)written;
    drawn = true;
}

void ProgressBar::finish() {
    if (!drawn) {
        return;
    }
    char line[kCells + 32];
    int n = 0;
    line[n++] = '\r';
    for (int i = 0; i < kCells + 8; ++i) {
        line[n++] = ' ';
    }
    line[n++] = '\r';
    const ssize_t written = ::write(STDERR_FILENO, line, static_cast<size_t>(n));
    (void)written;
    drawn = false;
}

} // namespace halvo::render
