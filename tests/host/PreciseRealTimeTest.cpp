// The processor in Precise mode, called directly: process allocates nothing, locks nothing and
// makes no system call, through notes, bend, controllers, program changes and a switch of Mode.
#include "../unit/EngineSignals.h"
#include "AllocationWatch.h"
#include "core/Param.h"
#include "core/Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#if defined(__linux__)
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using halvo::MidiEvent;

struct PreciseWorkload {
    PreciseWorkload() : voice(halvo::test::voiceLike(140.0, 44100, 40.0)) {
        left.resize(kFrames);
        right.resize(kFrames);
        for (int i = 0; i < 6; ++i) {
            MidiEvent& e = events[static_cast<std::size_t>(i)];
            e.frame = i * 90;
            const unsigned char kinds[] = {0x90, 0xE0, 0xB0, 0x80, 0xB0, 0x90};
            e.bytes[0] = kinds[i];
            e.bytes[1] = static_cast<unsigned char>(i == 2 ? 64 : 50 + i);
            e.bytes[2] = static_cast<unsigned char>(i == 5 ? 0 : 100);
        }
    }

    void run(halvo::Processor& p, int blocks) {
        for (int b = 0; b < blocks; ++b) {
            const std::size_t at = static_cast<std::size_t>(b * kFrames) % (voice.size() - kFrames);
            const float* in[] = {voice.data() + at, voice.data() + at};
            float* out[] = {left.data(), right.data()};
            if (b % 7 == 3) {
                p.setProgram(b % 5);
            }
            if (b % 11 == 5) {
                p.setParameter(halvo::kRobot, b % 2 == 0 ? 1.0f : 0.0f);
            }
            if (b == blocks / 2) {
                p.setMode(halvo::Mode::Classic);
            }
            if (b == blocks / 2 + 3) {
                p.setMode(halvo::Mode::Precise);
            }
            p.process(in, out, kFrames, events.data(), b % 3 == 0 ? 6 : 0);
        }
    }

    static constexpr int kFrames = 512;
    std::vector<float> voice, left, right;
    std::array<MidiEvent, 6> events{};
};

TEST(PreciseRealTime, ProcessingAllocatesAndLocksNothing) {
    if (!halvo::test::allocationWatchAvailable()) {
        GTEST_SKIP() << "sanitizer builds bring their own allocator";
    }
    halvo::Processor p;
    ASSERT_EQ(p.mode(), halvo::Mode::Precise);
    PreciseWorkload work;
    work.run(p, 2);
    halvo::test::startWatch();
    work.run(p, 60);
    const halvo::test::WatchCounts counts = halvo::test::stopWatch();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

#if defined(__linux__)
TEST(PreciseRealTime, ProcessingMakesNoSystemCall) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's runtime makes system calls of its own in a forked child";
#endif
    halvo::Processor p;
    PreciseWorkload work;
    work.run(p, 2);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) {
            _exit(3);
        }
        work.run(p, 60);
        syscall(SYS_exit, 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status))
        << "the audio path made a forbidden system call (signal " << WTERMSIG(status) << ")";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

} // namespace
