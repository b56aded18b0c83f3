// Black-box: processReplacing and processEvents allocate nothing, lock nothing and make no
// system call, on the happy path and on hostile input; nor does a host's process call of any
// format, with the plug-in under it, nor the aligned processor called directly in either Mode.
#include "AllocationWatch.h"
#include "LoadedPlugin.h"
#include "core/ParamSpec.h"
#include "core/Processor.h"
#include "host/Plugin.h"
#include "host/VstHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace halvo::host;

namespace {

// Everything a block needs, allocated before the watch starts.
struct Workload {
    explicit Workload(int frames) : frames(frames) {
        for (auto* v : {&in0, &in1, &out0, &out1}) {
            v->assign(static_cast<size_t>(frames), 0.0f);
        }
        events.resize(700);
        for (size_t i = 0; i < events.size(); ++i) {
            VstMidiEvent& e = events[i];
            std::memset(&e, 0, sizeof e);
            e.type = kVstMidiType;
            e.byteSize = sizeof e;
            e.deltaFrames = static_cast<VstInt32>(i % 3 == 0 ? -5 : (i * 7) % 2000);
            const unsigned char kinds[] = {0x90, 0x80, 0xB0, 0xE0, 0xB0, 0xC0};
            e.midiData[0] = static_cast<char>(kinds[i % 6] | (i % 16));
            e.midiData[1] = static_cast<char>(i % 6 == 2 ? 7 + (i % 3) * 12 : 40 + i % 40);
            e.midiData[2] = static_cast<char>(i % 128);
        }
        list.resize(sizeof(VstEvents) + events.size() * sizeof(VstEvent*));
        header = reinterpret_cast<VstEvents*>(list.data());
        header->numEvents = static_cast<VstInt32>(events.size()); // more than the queue holds
        VstEvent** slots = header->events;
        for (size_t i = 0; i < events.size(); ++i) {
            slots[i] = reinterpret_cast<VstEvent*>(&events[i]);
        }
    }

    void fill(int block) {
        for (int k = 0; k < frames; ++k) {
            const float t = static_cast<float>(block * frames + k);
            float x = 0.4f * std::sin(t * 0.031f) + 0.2f * std::sin(t * 0.093f);
            if (block == 3 && k == 10) {
                x = std::nanf("");
            }
            in0[static_cast<size_t>(k)] = x;
            in1[static_cast<size_t>(k)] = -x;
        }
    }

    // The aligned processor with both shares sounding, fed the same blocks and events.
    void run(halvo::Processor& processor, int blocks) {
        for (int b = 0; b < blocks; ++b) {
            fill(b);
            for (int i = 0; i < 3; ++i) {
                const VstMidiEvent& e = events[static_cast<size_t>(b * 3 + i) % events.size()];
                std::memcpy(midi[static_cast<size_t>(i)].bytes, e.midiData, 3);
                midi[static_cast<size_t>(i)].frame = (b * 97 + i * 131) % frames;
            }
            const float* inputs[] = {in0.data(), in1.data()};
            float* outputs[] = {out0.data(), out1.data()};
            processor.process(inputs, outputs, b % 5 == 4 ? 0 : frames, midi.data(), 3);
            float* inPlace[] = {in0.data(), in1.data()};
            processor.process(inPlace, inPlace, frames / 3);
        }
    }

    void run(const PluginInstance& plugin, int blocks) {
        for (int b = 0; b < blocks; ++b) {
            fill(b);
            plugin.dispatch(effProcessEvents, 0, 0, header);
            float* inputs[] = {in0.data(), in1.data()};
            float* outputs[] = {out0.data(), out1.data()};
            plugin.processReplacing(inputs, outputs, b % 5 == 4 ? 0 : frames);
            float* inPlace[] = {in0.data(), in1.data()};
            plugin.processReplacing(inPlace, inPlace, frames / 3);
        }
    }

    int frames;
    std::vector<float> in0, in1, out0, out1;
    std::vector<VstMidiEvent> events;
    std::vector<halvo::MidiEvent> midi = std::vector<halvo::MidiEvent>(3);
    std::vector<char> list;
    VstEvents* header = nullptr;
};

struct RealTime : halvo::test::LoadedPlugin {
    void SetUp() override {
        LoadedPlugin::SetUp();
        plugin->start(44100.0f, 512);
    }
};

TEST_F(RealTime, ProcessingAllocatesAndLocksNothing) {
    if (!halvo::test::allocationWatchAvailable()) {
        GTEST_SKIP() << "sanitizer builds bring their own allocator";
    }
    Workload work(512);
    work.run(*plugin, 2); // warm up outside the watch
    halvo::test::startWatch();
    work.run(*plugin, 50);
    const halvo::test::WatchCounts counts = halvo::test::stopWatch();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

struct AnyFormatRealTime : halvo::test::AnyFormatPlugin {};

TEST_P(AnyFormatRealTime, ProcessingThroughTheHostAllocatesAndLocksNothing) {
    if (!halvo::test::allocationWatchAvailable()) {
        GTEST_SKIP() << "sanitizer builds bring their own allocator";
    }
    constexpr std::int32_t kFrames = 256;
    std::string error;
    ASSERT_TRUE(plugin->start(44100.0, kFrames, error)) << error;
    std::vector<float> in(kFrames), out0(kFrames), out1(kFrames);
    std::vector<MidiMessage> midi;
    for (std::int32_t i = 0; i < 64; ++i) {
        const unsigned char kinds[] = {0x90, 0xB0, 0xE0, 0x80};
        midi.push_back({i * 4, {kinds[i % 4], static_cast<unsigned char>(40 + i), 64}});
    }
    const auto run = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            for (std::int32_t k = 0; k < kFrames; ++k) {
                in[static_cast<size_t>(k)] =
                    0.3f * std::sin(static_cast<float>(b * kFrames + k) * 0.05f);
            }
            const float* inputs[] = {in.data(), in.data()};
            float* outputs[] = {out0.data(), out1.data()};
            plugin->process(inputs, outputs, kFrames, midi.data(),
                            static_cast<std::int32_t>(midi.size()));
        }
    };
    run(2); // warm up outside the watch
    halvo::test::startWatch();
    run(50);
    const halvo::test::WatchCounts counts = halvo::test::stopWatch();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
    plugin->stop();
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, AnyFormatRealTime,
                         ::testing::ValuesIn(halvo::test::kPluginsUnderTest),
                         halvo::test::pluginTestName);

TEST(RealTimeAligned, ProcessingAllocatesAndLocksNothing) {
    if (!halvo::test::allocationWatchAvailable()) {
        GTEST_SKIP() << "sanitizer builds bring their own allocator";
    }
    for (halvo::Mode mode : {halvo::Mode::Classic, halvo::Mode::Precise}) {
        halvo::Processor processor;
        processor.setMode(mode);
        processor.setSampleRate(96000);
        processor.setParameter(halvo::kMix, 0.5f);
        Workload work(512);
        work.run(processor, 2);
        halvo::test::startWatch();
        work.run(processor, 50);
        const halvo::test::WatchCounts counts = halvo::test::stopWatch();
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        EXPECT_EQ(counts.locks, 0);
    }
}

#if defined(__linux__)
TEST_F(RealTime, ProcessingMakesNoSystemCall) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's runtime makes system calls of its own in a forked child";
#endif
    Workload work(4096);
    work.run(*plugin, 2);
    halvo::Processor processor;
    processor.setParameter(halvo::kMix, 0.5f);
    work.run(processor, 2);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Strict mode leaves read, write, exit and sigreturn; anything else kills the child.
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) {
            _exit(3);
        }
        work.run(*plugin, 40);
        work.run(processor, 40);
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
