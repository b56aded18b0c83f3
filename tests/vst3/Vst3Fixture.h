// The fixtures of the VST 3 tests: the built Halvo.vst3 loaded through host/ as a workstation
// loads it, and raw process calls for the cases a friendly host never makes.
#pragma once

#include "host/Plugin.h"
#include "host/Vst3Plugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace halvo::test {

using namespace halvo::vst3;

constexpr std::int32_t kVst3Rate = 44100;
constexpr std::int32_t kVst3Block = 512;

struct Vst3Halvo : ::testing::Test {
    void SetUp() override {
        std::string error;
        plugin = host::Vst3Plugin::open(HALVO_VST3_BUNDLE, error);
        ASSERT_TRUE(plugin) << error;
    }
    void TearDown() override { plugin.reset(); }

    void start() {
        std::string error;
        ASSERT_TRUE(plugin->start(kVst3Rate, kVst3Block, error)) << error;
    }
    std::int32_t param(const char* name) {
        const std::int32_t index = plugin->findParameter(name);
        EXPECT_GE(index, 0) << name;
        return index;
    }

    // One raw block on the processor: stereo (or mono) in, stereo out, these changes.
    tresult rawBlock(std::vector<float>& in0, std::vector<float>* in1, std::vector<float>& out0,
                     std::vector<float>& out1, IParameterChanges* changes = nullptr,
                     IEventList* events = nullptr) {
        float* inputs[2] = {in0.data(), in1 != nullptr ? in1->data() : nullptr};
        float* outputs[2] = {out0.data(), out1.data()};
        AudioBusBuffers in{};
        in.numChannels = in1 != nullptr ? 2 : 1;
        in.channelBuffers32 = inputs;
        AudioBusBuffers out{};
        out.numChannels = 2;
        out.channelBuffers32 = outputs;
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = static_cast<int32>(out0.size());
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
        data.inputParameterChanges = changes;
        data.inputEvents = events;
        return plugin->processor()->process(data);
    }

    std::unique_ptr<host::Vst3Plugin> plugin;
};

} // namespace halvo::test
