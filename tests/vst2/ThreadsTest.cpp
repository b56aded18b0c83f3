// Parameters set from two threads while the audio thread processes: run under
// ThreadSanitizer this shows every shared value is accessed whole and race-free.
#include "EditorTestSupport.h"
#include "core/ProcessorImpl.h"
#include "editor/GUIEditor.h"
#include "formats/vst2/Halvo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

VstIntPtr VSTCALLBACK quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

TEST(Threads, ParameterChangesFromTwoThreadsWhileProcessing) {
    auto plugin = std::make_unique<Halvo>(quietHost);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> in(512), out0(512), out1(512);
        for (size_t k = 0; k < in.size(); ++k) {
            in[k] = 0.3f * std::sin(0.04f * static_cast<float>(k));
        }
        float* inputs[] = {in.data(), in.data()};
        float* outputs[] = {out0.data(), out1.data()};
        while (!stop.load()) {
            plugin->processReplacing(inputs, outputs, 512);
        }
    });
    auto automate = [&](unsigned seed) {
        for (int i = 0; i < 4000; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const auto index = static_cast<VstInt32>(seed % 8);
            plugin->setParameter(index, static_cast<float>(seed >> 8) / 16777216.0f);
            (void)plugin->getParameter(index);
        }
    };
    std::thread ui(automate, 1u);
    std::thread host(automate, 2u);
    ui.join();
    host.join();
    stop = true;
    audio.join();
    for (VstInt32 i = 0; i < 8; ++i) {
        const float v = plugin->getParameter(i);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
}

} // namespace

// A front end may make and free its window while parameters change on another thread: the
// processor never shows a value in a window that is gone.
TEST(Threads, AWindowFreedWhileParametersChangeIsNeverTouchedAfterwards) {
    if (!halvo::test::registerPluginResources()) {
        GTEST_SKIP() << halvo::test::kNoResources;
    }
    halvo::Processor processor;
    std::atomic<bool> stop{false};
    std::thread automation([&] {
        unsigned seed = 3;
        while (!stop.load()) {
            seed = seed * 1664525u + 1013904223u;
            processor.setParameter(static_cast<std::int32_t>(seed % 8),
                                   static_cast<float>(seed >> 8) / 16777216.0f);
        }
    });
    for (int round = 0; round < 40; ++round) {
        auto window = std::make_unique<GUIEditor>(processor);
        window->open(nullptr);
        window->idle();
        window->close();
    }
    stop = true;
    automation.join();
}
