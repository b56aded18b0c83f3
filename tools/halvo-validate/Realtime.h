// Real-time auditing of the calling thread: counts the allocations (malloc and its family,
// which operator new reaches), the locks (pthread mutex, rwlock, spin lock, semaphore and
// condition waits) and, where a seccomp trap can be installed, the system calls made while the
// thread is inside a real-time scope (processReplacing and processEvents).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvo::validate::rt {

constexpr int kFrames = 8;

struct Counts {
    std::int64_t allocations = 0; // malloc, calloc, realloc, memalign and friends, free
    std::int64_t locks = 0;
    std::int64_t syscalls = 0;
    // The first of each, for the report.
    const char* firstAllocation = nullptr;   // "malloc", "free", ...
    const char* firstAllocationIn = nullptr; // the scope's name, e.g. "processReplacing"
    std::size_t firstAllocationSize = 0;
    void* allocationStack[kFrames] = {};
    int allocationDepth = 0;
    const char* firstLock = nullptr;
    const char* firstLockIn = nullptr;
    void* lockStack[kFrames] = {};
    int lockDepth = 0;
    long firstSyscall = -1;
    const char* firstSyscallIn = nullptr;
};

// The scope is counted per thread and may nest; the name of the outermost is reported.
void enter(const char* name = "the real-time scope");
void leave();
bool inScope();

Counts& counts(); // this thread's
void reset();

// Allocation and lock counting is compiled in (not under a sanitizer, which brings its own).
bool hooksAvailable();
// Installs the system-call trap on the calling thread for the rest of its life; answers false
// with the reason when the kernel or the build cannot.
bool trapSystemCalls(std::string& reason);

// "Halvo.so+0x1a2b0(name)" for each frame, leaving out the validator's own frames around the
// plug-in's.
std::string describeStack(void* const* frames, int depth);
std::string syscallName(long number);

} // namespace halvo::validate::rt
