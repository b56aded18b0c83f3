// fork, a polled wait with a deadline, and SIGKILL for a child that does not finish.
#include "ChildProcess.h"

#include "Validator.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvo::validate {

SharedBlock::SharedBlock(size_t size) : bytes(size) {
    memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::runtime_error("cannot map shared memory");
    }
}

SharedBlock::~SharedBlock() {
    munmap(memory, bytes);
}

std::string signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGABRT:
        return "SIGABRT";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGKILL:
        return "SIGKILL";
    case SIGTERM:
        return "SIGTERM";
    case SIGSYS:
        return "SIGSYS";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGPIPE:
        return "SIGPIPE";
    default:
        return format("signal %d", signal);
    }
}

std::string ChildResult::describe() const {
    switch (kind) {
    case Kind::Exited:
        return format("exited with status %d", exitStatus);
    case Kind::Crashed:
        return format("crashed with %s (%s)", signalName(signal).c_str(), strsignal(signal));
    case Kind::TimedOut:
        return format("did not finish within %.1f s and was killed", seconds);
    case Kind::NotStarted:
        return "could not be started";
    }
    return "?";
}

bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

ChildResult runInChild(const std::function<int()>& body, double timeoutSeconds) {
    ChildResult result;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        return result;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(125); // the parent is already gone
        }
        dup2(STDERR_FILENO, STDOUT_FILENO);
        int status = 126;
        try {
            status = body();
        } catch (...) {
            status = 127;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    // Poll with a sleep that grows from 50 us to 5 ms: quick children return quickly, and a
    // long one costs almost nothing to wait for.
    long sleepNs = 50'000;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (done == pid) {
            result.seconds = elapsed;
            if (WIFSIGNALED(status)) {
                result.kind = ChildResult::Kind::Crashed;
                result.signal = WTERMSIG(status);
            } else {
                result.kind = ChildResult::Kind::Exited;
                result.exitStatus = WEXITSTATUS(status);
            }
            return result;
        }
        if (done < 0 && errno != EINTR) {
            result.kind = ChildResult::Kind::NotStarted;
            return result;
        }
        if (elapsed > timeoutSeconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.kind = ChildResult::Kind::TimedOut;
            result.seconds = elapsed;
            return result;
        }
        timespec pause{0, sleepNs};
        nanosleep(&pause, nullptr);
        if (sleepNs < 5'000'000) {
            sleepNs *= 2;
        }
    }
}

} // namespace halvo::validate
