// OutputFile: the temporary of the output in progress is known to the signal handler by its
// folder and short name, so that an interrupted run leaves nothing behind.
#include "OutputFile.h"

#include "RenderOptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

namespace halvo::render {

namespace {

// The temporaries of this process, for the signal handler: a slot, with its folder and name,
// for each output open at a time (a batch writes one per job).
struct Pending {
    volatile std::sig_atomic_t folder = -1;
    char name[16] = {};
};
Pending pending[kMaxJobs];
std::atomic<bool> claimed[kMaxJobs] = {};

volatile std::sig_atomic_t interrupted = 0;

void removePending() {
    for (const Pending& p : pending) {
        if (p.folder >= 0 && p.name[0] != 0) {
            unlinkat(p.folder, p.name, 0);
        }
    }
}

extern "C" void onInterrupt(int signal) {
    // No writer starts a temporary from now on; one that was starting has named it already, so
    // a second pass a moment later removes what it made meanwhile.
    interrupted = 1;
    removePending();
    timespec moment{0, 20 * 1000 * 1000};
    nanosleep(&moment, nullptr);
    removePending();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Claims an empty slot; -1 when every slot is taken (the output is then not cleaned up).
int claimPending() {
    for (int k = 0; k < kMaxJobs; ++k) {
        if (!claimed[k].exchange(true)) {
            pending[k].folder = -1;
            return k;
        }
    }
    return -1;
}

// Fills a claimed slot with a temporary's folder and name before the file is made, so that no
// moment passes in which it exists and the handler does not know it.
extern "C" void announcePending(void* context, int folder, const char* name) {
    const int slot = *static_cast<const int*>(context);
    while (interrupted != 0) {
        pause(); // the process is ending: make nothing more
    }
    if (slot < 0) {
        return;
    }
    Pending& p = pending[slot];
    p.folder = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::size_t n = std::min(std::strlen(name), sizeof p.name - 1);
    std::memcpy(p.name, name, n);
    p.name[n] = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    p.folder = folder;
}

void clearPending(int& slot) {
    if (slot >= 0) {
        pending[slot].folder = -1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        pending[slot].name[0] = 0;
        claimed[slot].store(false);
        slot = -1;
    }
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
    pendingSlot = claimPending();
    if (!replacement.open(target, nullptr, announcePending, &pendingSlot)) {
        const int saved = errno;
        clearPending(pendingSlot);
        error = failure(p, saved);
        return false;
    }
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
    clearPending(pendingSlot);
    if (!ok) {
        error = failure(path, saved);
    }
    return ok;
}

void OutputFile::discard() {
    // Removed before it is forgotten, so that an interrupt in between cannot leave it.
    replacement.discard();
    clearPending(pendingSlot);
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
