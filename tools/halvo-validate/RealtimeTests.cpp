// Real-time safety: over a matrix of rates, block sizes and MIDI traffic, processReplacing and
// processEvents allocate nothing, take no lock and make no system call. The audited thread
// counts through the hooks of Realtime.cpp; setup calls run outside the audited scope.
#include "ChildProcess.h"
#include "Harness.h"
#include "Realtime.h"

#include <atomic>
#include <chrono>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace halvo::validate {

namespace {

struct Findings {
    rt::Counts counts;
    bool trapped = false;
    std::string trapReason;
    std::string failure; // a problem of the run itself
    long long calls = 0;
};

void auditedRun(Context& ctx, const Plugin& plugin, Findings& findings) {
    // The hooks must see this thread's calls, or the run proves nothing.
    rt::reset();
    void* (*volatile allocate)(size_t) = malloc;
    void (*volatile release)(void*) = free;
    rt::enter();
    release(allocate(16));
    rt::leave();
    if (rt::counts().allocations != 2) {
        findings.failure = "the allocation hook does not count (a fault of the validator's build)";
        return;
    }
    findings.trapped = rt::trapSystemCalls(findings.trapReason);
    if (findings.trapped) {
        rt::reset();
        rt::enter();
        syscall(SYS_getpid);
        rt::leave();
        if (rt::counts().syscalls != 1) {
            findings.failure = "the system-call trap does not count (a fault of the validator)";
            return;
        }
    }
    rt::reset();

    const double rates[] = {44100.0, 48000.0, 96000.0, 8000.0, 192000.0, 12345.678};
    const int blocks[] = {1, 64, 89, 256, 512, 4096};
    for (double rate : rates) {
        auto instance = plugin.create();
        startInstance(*instance, rate, 4096);
        AudioBuffers buffers(ctx.info.numInputs, ctx.info.numOutputs, 4096);
        SignalSource source(Signal::Speech, rate, ctx.testSeed);
        for (int block : blocks) {
            const int n = std::max(4, static_cast<int>(rate / 20) / block);
            for (int b = 0; b < std::min(n, 400); ++b) {
                // Outside the scope: building the event list and moving parameters.
                EventList list(40);
                for (int e = 0; e < 12; ++e) {
                    const int delta = ctx.rng.range(-10, block + 10);
                    switch (e % 4) {
                    case 0:
                        list.addMidi(delta, 0x90,
                                     static_cast<unsigned char>(48 + ctx.rng.below(24)), 100);
                        break;
                    case 1:
                        list.addMidi(delta, 0x80,
                                     static_cast<unsigned char>(48 + ctx.rng.below(24)), 0);
                        break;
                    case 2:
                        list.addMidi(delta, 0xB0, static_cast<unsigned char>(ctx.rng.below(128)),
                                     static_cast<unsigned char>(ctx.rng.below(128)));
                        break;
                    default:
                        list.addMidi(delta, 0xE0, 0,
                                     static_cast<unsigned char>(ctx.rng.below(128)));
                    }
                }
                if (b % 7 == 0) {
                    list.addSysex(0, 64);
                }
                if (b % 5 == 0 && ctx.info.numParams > 0) {
                    instance->setParameter(static_cast<VstInt32>(ctx.rng.below(
                                               static_cast<std::uint32_t>(ctx.info.numParams))),
                                           static_cast<float>(ctx.rng.uniform()));
                }
                void* events = list.vstEvents();
                source.fill(buffers.inputPointers(), ctx.info.numInputs, block);
                processEventsCall(*instance, events);
                processBlock(*instance, buffers.inputPointers(), buffers.outputPointers(), block);
                findings.calls += 2;
            }
        }
        instance->stop();
    }
    findings.counts = rt::counts();
}

void safety(Context& ctx) {
    if (!rt::hooksAvailable()) {
        skip("allocation and lock counting is not built under a sanitizer");
    }
    Plugin plugin(ctx);
    Findings findings;
    // A thread of its own: the system-call trap stays on the thread it was installed on. The
    // thread never ends: glibc blocks every signal before a thread's last system calls, and a
    // trapped call with SIGSYS blocked kills the process. It waits until the child exits.
    ctx.where("the audited audio thread");
    std::atomic<bool> finished{false};
    std::thread audited([&] {
        try {
            auditedRun(ctx, plugin, findings);
        } catch (const std::exception& e) {
            findings.failure = e.what();
        }
        finished.store(true, std::memory_order_release);
        for (;;) {
            pause();
        }
    });
    audited.detach();
    while (!finished.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ctx.where("%s", "");
    if (!findings.failure.empty()) {
        fail("%s", findings.failure.c_str());
    }
    const rt::Counts& c = findings.counts;
    std::string problems;
    if (c.allocations > 0) {
        problems += format("%lld allocation calls (the first %s(%zu) in %s from%s)",
                           static_cast<long long>(c.allocations), c.firstAllocation,
                           c.firstAllocationSize, c.firstAllocationIn,
                           rt::describeStack(c.allocationStack, c.allocationDepth).c_str());
    }
    if (c.locks > 0) {
        problems += format("%s%lld locks (the first %s in %s from%s)", problems.empty() ? "" : "; ",
                           static_cast<long long>(c.locks), c.firstLock, c.firstLockIn,
                           rt::describeStack(c.lockStack, c.lockDepth).c_str());
    }
    if (c.syscalls > 0) {
        problems += format("%s%lld system calls (the first %s in %s)", problems.empty() ? "" : "; ",
                           static_cast<long long>(c.syscalls),
                           rt::syscallName(c.firstSyscall).c_str(), c.firstSyscallIn);
    }
    if (!problems.empty()) {
        fail("inside processReplacing and processEvents: %s", problems.c_str());
    }
    ctx.detail("%lld calls without allocation or lock%s", findings.calls,
               findings.trapped
                   ? " or system call"
                   : format("; system calls not checked: %s", findings.trapReason.c_str()).c_str());
}

void stackAlignment(Context&) {
    skip("32-bit x86 builds only, where hosts may call with a stack aligned to 4 bytes");
}

} // namespace

void addRealtimeTests(Registry& r) {
    r.add({"realtime.safety",
           "no allocation, lock or system call inside processReplacing and processEvents",
           1,
           0,
           {},
           safety});
    r.add({"stack.align", "every entry called through a stack aligned to 4 bytes only", 1, 0,
           [](const PluginInfo&, const Options&) -> std::string {
               return sizeof(void*) == 4 ? ""
                                         : "32-bit x86 builds only, where hosts may call with a "
                                           "stack aligned to 4 bytes";
           },
           stackAlignment});
}

} // namespace halvo::validate
