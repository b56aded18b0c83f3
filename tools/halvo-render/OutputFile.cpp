// OutputFile: the temporary of the output in progress is known to the signal handler by its
// folder and short name, so that an interrupted run leaves nothing behind.
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace halvo::render {

namespace {

// The temporary of this process, for the signal handler: its folder and name.
volatile std::sig_atomic_t pendingFolder = -1;
char pendingName[16] = {};

extern "C" void onInterrupt(int signal) {
    if (pendingFolder >= 0 && pendingName[0] != 0) {
        unlinkat(pendingFolder, pendingName, 0);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void setPending(const os::FileReplacement& r) {
    pendingFolder = -1;
    const std::size_t n = std::min(std::strlen(r.temporaryName()), sizeof pendingName - 1);
    std::memcpy(pendingName, r.temporaryName(), n);
    pendingName[n] = 0;
    pendingFolder = r.folder();
}

void clearPending() {
    pendingFolder = -1;
    pendingName[0] = 0;
}

std::string failure(const std::string& path, int error) {
    return "cannot write " + path + ": " + std::strerror(error);
}

} // namespace

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const std::string& p, std::string& error) {
    discard();
    path = p;
    fifo = false;
    std::string target;
    if (!os::followLinks(p, target)) {
        error = failure(p, errno);
        return false;
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (!S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) {
            error = "cannot write " + p + ": not a file, a character device or a FIFO";
            return false;
        }
        // A FIFO waits here for its reader, as a shell's redirection does.
        fifo = S_ISFIFO(info.st_mode);
        directFd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (directFd < 0) {
            error = failure(p, errno);
            return false;
        }
        return true;
    }
    if (!replacement.open(target)) {
        error = failure(p, errno);
        return false;
    }
    setPending(replacement);
    return true;
}

int OutputFile::fd() const {
    return directFd >= 0 ? directFd : replacement.fd();
}

bool OutputFile::commit(std::string& error) {
    if (directFd >= 0) {
        const int closed = ::close(directFd);
        directFd = -1;
        if (closed != 0) {
            error = failure(path, errno);
            return false;
        }
        return true;
    }
    const bool ok = replacement.commit();
    const int saved = errno;
    clearPending();
    if (!ok) {
        error = failure(path, saved);
    }
    return ok;
}

void OutputFile::discard() {
    clearPending();
    replacement.discard();
    if (directFd >= 0) {
        ::close(directFd);
        directFd = -1;
    }
}

void installInterruptCleanup() {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(s, onInterrupt);
    }
}

} // namespace halvo::render
