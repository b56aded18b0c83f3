// The counting hooks. Allocation: the validator defines malloc and its family itself (the way
// glibc documents for replacing the allocator) and forwards to glibc's __libc_* functions;
// operator new of libstdc++ reaches malloc, so it is counted too. Locks: the pthread lock
// functions are defined here and forward to the next definition (dlsym RTLD_NEXT). Both are
// exported from the executable, so a plug-in loaded later binds to them. System calls: a
// seccomp filter on the audited thread turns every system call into SIGSYS, except those made
// from one syscall instruction of ours; the handler counts the call when the thread is inside
// a real-time scope and then makes it from that instruction, so the thread runs on unchanged.
#include "Realtime.h"

#include "Validator.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__x86_64__) && defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#define HALVO_SYSCALL_TRAP 1
#else
#define HALVO_SYSCALL_TRAP 0
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HALVO_RT_HOOKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define HALVO_RT_HOOKS 0
#else
#define HALVO_RT_HOOKS 1
#endif
#else
#define HALVO_RT_HOOKS 1
#endif

namespace halvo::validate::rt {

namespace {

// Constant-initialised thread-locals: no TLS constructor runs, nothing allocates.
thread_local int scopeDepth = 0;
thread_local const char* scopeName = nullptr;
thread_local bool inHook = false;
thread_local Counts threadCounts;

} // namespace

void enter(const char* name) {
    if (scopeDepth++ == 0) {
        scopeName = name;
    }
}
void leave() {
    --scopeDepth;
}
bool inScope() {
    return scopeDepth > 0;
}
Counts& counts() {
    return threadCounts;
}
void reset() {
    threadCounts = Counts{};
}

bool hooksAvailable() {
    return HALVO_RT_HOOKS != 0;
}

namespace {

void noteAllocation(const char* what, size_t size) {
    if (scopeDepth <= 0 || inHook) {
        return;
    }
    inHook = true;
    Counts& c = threadCounts;
    if (c.allocations++ == 0) {
        c.firstAllocation = what;
        c.firstAllocationIn = scopeName;
        c.firstAllocationSize = size;
        c.allocationDepth = backtrace(c.allocationStack, kFrames);
    }
    inHook = false;
}

void noteLock(const char* what) {
    if (scopeDepth <= 0 || inHook) {
        return;
    }
    inHook = true;
    Counts& c = threadCounts;
    if (c.locks++ == 0) {
        c.firstLock = what;
        c.firstLockIn = scopeName;
        c.lockDepth = backtrace(c.lockStack, kFrames);
    }
    inHook = false;
}

} // namespace

std::string describeStack(void* const* frames, int depth) {
    Dl_info self{};
    dladdr(reinterpret_cast<void*>(&describeStack), &self);
    std::string out;
    bool inPlugin = false;
    for (int i = 0; i < depth; ++i) {
        Dl_info info{};
        const bool known = dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr;
        const bool ours = known && info.dli_fbase == self.dli_fbase;
        if (ours) {
            if (inPlugin) {
                break; // back in the validator, below the plug-in's call
            }
            continue; // the hook itself
        }
        inPlugin = true;
        if (!known) {
            out += format(" %p", frames[i]);
            continue;
        }
        const char* file = std::strrchr(info.dli_fname, '/');
        file = file != nullptr ? file + 1 : info.dli_fname;
        const auto offset = reinterpret_cast<std::uintptr_t>(frames[i]) -
                            reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        out += format(" %s+0x%lx", file, static_cast<unsigned long>(offset));
        if (info.dli_sname != nullptr) {
            out += format("(%s)", info.dli_sname);
        }
    }
    return out;
}

std::string syscallName(long number) {
    switch (number) {
#if defined(__x86_64__)
    case SYS_read:
        return "read";
    case SYS_write:
        return "write";
    case SYS_open:
        return "open";
    case SYS_openat:
        return "openat";
    case SYS_close:
        return "close";
    case SYS_mmap:
        return "mmap";
    case SYS_munmap:
        return "munmap";
    case SYS_mprotect:
        return "mprotect";
    case SYS_brk:
        return "brk";
    case SYS_madvise:
        return "madvise";
    case SYS_futex:
        return "futex";
    case SYS_nanosleep:
        return "nanosleep";
    case SYS_clock_nanosleep:
        return "clock_nanosleep";
    case SYS_sched_yield:
        return "sched_yield";
    case SYS_getpid:
        return "getpid";
    case SYS_getppid:
        return "getppid";
    case SYS_gettid:
        return "gettid";
    case SYS_ioctl:
        return "ioctl";
    case SYS_poll:
        return "poll";
    case SYS_lseek:
        return "lseek";
    case SYS_fstat:
        return "fstat";
    case SYS_newfstatat:
        return "newfstatat";
    case SYS_writev:
        return "writev";
#endif
    default:
        return format("syscall %ld", number);
    }
}

#if HALVO_SYSCALL_TRAP

extern "C" long halvo_rt_syscall(long number, long a, long b, long c, long d, long e, long f);
extern "C" char halvo_rt_syscall_insn[];
extern "C" char halvo_rt_syscall_end[];

// The one syscall instruction the filter lets through: number and six arguments in the
// System V order, moved into the kernel's registers.
asm(R"(
    .text
    .globl halvo_rt_syscall
    .type halvo_rt_syscall, @function
halvo_rt_syscall:
    movq %rdi, %rax
    movq %rsi, %rdi
    movq %rdx, %rsi
    movq %rcx, %rdx
    movq %r8, %r10
    movq %r9, %r8
    movq 8(%rsp), %r9
    .globl halvo_rt_syscall_insn
halvo_rt_syscall_insn:
    syscall
    .globl halvo_rt_syscall_end
halvo_rt_syscall_end:
    ret
    .size halvo_rt_syscall, .-halvo_rt_syscall
)");

namespace {

void onSigsys(int, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    greg_t* r = uc->uc_mcontext.gregs;
    const long number = info->si_syscall;
    if (scopeDepth > 0) {
        Counts& c = threadCounts;
        if (c.syscalls++ == 0) {
            c.firstSyscall = number;
            c.firstSyscallIn = scopeName;
        }
    }
    r[REG_RAX] = halvo_rt_syscall(number, r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8],
                                  r[REG_R9]);
}

} // namespace

bool trapSystemCalls(std::string& reason) {
    struct sigaction action {};
    action.sa_sigaction = onSigsys;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSYS, &action, nullptr) != 0) {
        reason = "cannot install a SIGSYS handler";
        return false;
    }
    const auto insn = reinterpret_cast<std::uint64_t>(halvo_rt_syscall_insn);
    const auto end = reinterpret_cast<std::uint64_t>(halvo_rt_syscall_end);
    const auto hi = static_cast<std::uint32_t>(insn >> 32);
    const auto lo = static_cast<std::uint32_t>(insn);
    const auto loEnd = static_cast<std::uint32_t>(end);
    if (static_cast<std::uint32_t>(end >> 32) != hi || loEnd < lo) {
        reason = "the syscall instruction straddles a 4 GiB boundary";
        return false;
    }
    constexpr std::uint32_t kNr = offsetof(seccomp_data, nr);
    constexpr std::uint32_t kArch = offsetof(seccomp_data, arch);
    constexpr std::uint32_t kIpLo = offsetof(seccomp_data, instruction_pointer);
    constexpr std::uint32_t kIpHi = kIpLo + 4;
    // Calls passed without counting: signal return and masks (the handler's own frame), thread
    // and process creation and exit (a handler cannot make them for the thread), and the
    // clock reads that the vDSO answers without the kernel on most machines.
    const std::uint32_t passed[] = {SYS_rt_sigreturn, SYS_rt_sigprocmask, SYS_clone,
                                    SYS_clone3,       SYS_fork,           SYS_vfork,
                                    SYS_exit,         SYS_exit_group,     SYS_clock_gettime,
                                    SYS_gettimeofday, SYS_time,           SYS_getcpu};
    constexpr int kPassed = sizeof passed / sizeof passed[0];
    sock_filter program[8 + kPassed + 8];
    int n = 0;
    auto stmt = [&](std::uint16_t code, std::uint32_t k) { program[n++] = BPF_STMT(code, k); };
    auto jump = [&](std::uint16_t code, std::uint32_t k, std::uint8_t t, std::uint8_t f) {
        program[n++] = BPF_JUMP(code, k, t, f);
    };
    // Layout: [0] load arch, [1] x86-64 or [2] allow, [3] load nr, the passed numbers, then
    // the instruction-pointer range; [allowAt] allow, [trapAt] trap.
    const int allowAt = 9 + kPassed;
    const int trapAt = allowAt + 1;
    auto to = [&](int target) { return static_cast<std::uint8_t>(target - n - 1); };
    stmt(BPF_LD | BPF_W | BPF_ABS, kArch);
    jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    stmt(BPF_LD | BPF_W | BPF_ABS, kNr);
    for (int i = 0; i < kPassed; ++i) {
        jump(BPF_JMP | BPF_JEQ | BPF_K, passed[i], to(allowAt), 0);
    }
    stmt(BPF_LD | BPF_W | BPF_ABS, kIpHi);
    jump(BPF_JMP | BPF_JEQ | BPF_K, hi, 0, to(trapAt));
    stmt(BPF_LD | BPF_W | BPF_ABS, kIpLo);
    jump(BPF_JMP | BPF_JGE | BPF_K, lo, 0, to(trapAt));
    jump(BPF_JMP | BPF_JGT | BPF_K, loEnd, to(trapAt), 0);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW); // allowAt
    stmt(BPF_RET | BPF_K, SECCOMP_RET_TRAP);  // trapAt
    sock_fprog fprog{static_cast<unsigned short>(n), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        reason = "prctl(PR_SET_NO_NEW_PRIVS) refused";
        return false;
    }
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog, 0, 0) != 0) {
        reason = format("seccomp filter refused (%s)", std::strerror(errno));
        return false;
    }
    return true;
}

#else

bool trapSystemCalls(std::string& reason) {
    reason = "the system-call trap is built for x86-64 Linux only";
    return false;
}

#endif

} // namespace halvo::validate::rt

#if HALVO_RT_HOOKS

using halvo::validate::rt::noteAllocation;
using halvo::validate::rt::noteLock;

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
}

#define HALVO_HOOK extern "C" __attribute__((visibility("default")))

HALVO_HOOK void* malloc(size_t size) {
    noteAllocation("malloc", size);
    return __libc_malloc(size);
}
HALVO_HOOK void free(void* p) {
    if (p != nullptr) {
        noteAllocation("free", 0);
    }
    __libc_free(p);
}
HALVO_HOOK void* calloc(size_t count, size_t size) {
    noteAllocation("calloc", count * size);
    return __libc_calloc(count, size);
}
HALVO_HOOK void* realloc(void* p, size_t size) {
    noteAllocation("realloc", size);
    return __libc_realloc(p, size);
}
HALVO_HOOK void* memalign(size_t alignment, size_t size) {
    noteAllocation("memalign", size);
    return __libc_memalign(alignment, size);
}
HALVO_HOOK void* aligned_alloc(size_t alignment, size_t size) {
    noteAllocation("aligned_alloc", size);
    return __libc_memalign(alignment, size);
}
HALVO_HOOK int posix_memalign(void** out, size_t alignment, size_t size) {
    noteAllocation("posix_memalign", size);
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
HALVO_HOOK void* valloc(size_t size) {
    noteAllocation("valloc", size);
    return __libc_valloc(size);
}
HALVO_HOOK void* pvalloc(size_t size) {
    noteAllocation("pvalloc", size);
    return __libc_pvalloc(size);
}

namespace {

template <typename F> F nextDefinition(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using MutexFn = int (*)(pthread_mutex_t*);
using MutexTimedFn = int (*)(pthread_mutex_t*, const timespec*);
using RwFn = int (*)(pthread_rwlock_t*);
using SpinFn = int (*)(pthread_spinlock_t*);
using SemFn = int (*)(sem_t*);

MutexFn realMutexLock, realMutexTrylock;
MutexTimedFn realMutexTimedlock;
RwFn realRdlock, realWrlock;
SpinFn realSpinLock;
SemFn realSemWait;

void resolveLocks() {
    realMutexLock = nextDefinition<MutexFn>("pthread_mutex_lock");
    realMutexTrylock = nextDefinition<MutexFn>("pthread_mutex_trylock");
    realMutexTimedlock = nextDefinition<MutexTimedFn>("pthread_mutex_timedlock");
    realRdlock = nextDefinition<RwFn>("pthread_rwlock_rdlock");
    realWrlock = nextDefinition<RwFn>("pthread_rwlock_wrlock");
    realSpinLock = nextDefinition<SpinFn>("pthread_spin_lock");
    realSemWait = nextDefinition<SemFn>("sem_wait");
    // backtrace loads the unwinder on first use; do it now, outside any scope.
    void* frames[2];
    backtrace(frames, 2);
}

__attribute__((constructor(101))) void initHooks() {
    resolveLocks();
}

template <typename F> F& ensure(F& f) {
    if (f == nullptr) {
        resolveLocks();
    }
    return f;
}

} // namespace

HALVO_HOOK int pthread_mutex_lock(pthread_mutex_t* m) {
    noteLock("pthread_mutex_lock");
    return ensure(realMutexLock)(m);
}
HALVO_HOOK int pthread_mutex_trylock(pthread_mutex_t* m) {
    noteLock("pthread_mutex_trylock");
    return ensure(realMutexTrylock)(m);
}
HALVO_HOOK int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) {
    noteLock("pthread_mutex_timedlock");
    return ensure(realMutexTimedlock)(m, t);
}
HALVO_HOOK int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    noteLock("pthread_rwlock_rdlock");
    return ensure(realRdlock)(l);
}
HALVO_HOOK int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    noteLock("pthread_rwlock_wrlock");
    return ensure(realWrlock)(l);
}
HALVO_HOOK int pthread_spin_lock(pthread_spinlock_t* l) {
    noteLock("pthread_spin_lock");
    return ensure(realSpinLock)(l);
}
HALVO_HOOK int sem_wait(sem_t* s) {
    noteLock("sem_wait");
    return ensure(realSemWait)(s);
}

#endif
