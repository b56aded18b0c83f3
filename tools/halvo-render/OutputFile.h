// Where halvo-render writes a file: a new or regular file (or the one a chain of links leads
// to) is written under a short temporary name beside it and renamed into place when complete;
// an existing character device or FIFO (/dev/null, a pipe) is written directly.
#pragma once

#include "platform/os/linux/FileReplacement.h"

#include <string>

namespace halvo::render {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // discards what was not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output for writing; false with a one-line reason.
    bool open(const std::string& path, std::string& error);
    int fd() const;
    bool isFifo() const { return fifo; }
    // Puts the output in place (or closes the device); false with a one-line reason.
    bool commit(std::string& error);
    void discard();

private:
    std::string path;
    os::FileReplacement replacement;
    int directFd = -1; // a device or FIFO written in place
    bool fifo = false;
    int pendingSlot = -1; // where the interrupt handler finds the temporary
};

// Removes the pending temporary outputs if the process is interrupted (SIGINT, SIGTERM,
// SIGHUP).
void installInterruptCleanup();

} // namespace halvo::render
