// The processor called directly, in the VST 2.4 plug-in's fixed alignment and on the factory
// programs, gives the built binary's output to the bit over one scripted session: rates, block
// lengths, parameter and program changes, notes, bend, sustain and controllers, a chunk
// restored and a suspend.
#include "../unit/EngineSignals.h"
#include "LoadedPlugin.h"
#include "core/Processor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace halvo::test;

namespace {

struct Step {
    std::int32_t frames;
    std::vector<std::array<unsigned char, 3>> midi;
    std::vector<VstInt32> at;
    int parameter = -1; // set before the block
    float value = 0.0f;
    int program = -1; // chosen before the block
};

std::vector<Step> script(std::mt19937& random, std::int32_t total) {
    std::vector<Step> steps;
    std::uniform_int_distribution<int> length(1, 700), percent(0, 99), key(40, 80), byte(0, 127);
    while (total > 0) {
        Step s;
        s.frames = std::min(length(random), total);
        total -= s.frames;
        const int roll = percent(random);
        if (roll < 15) {
            s.parameter = percent(random) % 8;
            s.value = static_cast<float>(percent(random)) / 99.0f;
        } else if (roll < 20) {
            s.program = percent(random) % 6;
        }
        const int events = percent(random) < 40 ? 1 + percent(random) % 3 : 0;
        for (int e = 0; e < events; ++e) {
            static const unsigned char kinds[][3] = {{0x90, 0, 100}, {0x80, 0, 0},  {0xE0, 0, 0},
                                                     {0xB0, 64, 0},  {0xB0, 26, 0}, {0xB0, 19, 0},
                                                     {0xB0, 123, 0}};
            const auto& k = kinds[percent(random) % 7];
            std::array<unsigned char, 3> m{k[0], k[1], k[2]};
            if (m[0] == 0x90 || m[0] == 0x80) {
                m[1] = static_cast<unsigned char>(key(random));
            } else if (m[0] == 0xE0) {
                m[1] = static_cast<unsigned char>(byte(random));
                m[2] = static_cast<unsigned char>(byte(random));
            } else if (m[1] != 123) {
                m[2] = static_cast<unsigned char>(byte(random));
            }
            s.midi.push_back(m);
        }
        std::uniform_int_distribution<int> offset(0, s.frames - 1);
        for (std::size_t e = 0; e < s.midi.size(); ++e) {
            s.at.push_back(offset(random));
        }
        std::sort(s.at.begin(), s.at.end());
        steps.push_back(std::move(s));
    }
    return steps;
}

TEST_F(LoadedPlugin, TheProcessorCalledDirectlyGivesTheBinarysBits) {
    halvo::ProcessorSetup setup;
    setup.alignment = halvo::Alignment::Fixed;
    halvo::Processor direct(setup);
    std::mt19937 random(7);
    struct Segment {
        float rate;
        std::int32_t frames;
        double hz;
    };
    const Segment segments[] = {
        {44100.0f, 30000, 130.0}, {48000.0f, 20000, 220.0}, {96000.0f, 20000, 98.0}};
    for (const Segment& segment : segments) {
        plugin->stop();
        plugin->start(segment.rate, 512);
        direct.reset();
        direct.setSampleRate(segment.rate);
        const std::vector<float> voice = voiceLike(segment.hz, segment.frames, 30.0);
        std::vector<float> right(voice.size());
        for (std::size_t i = 0; i < voice.size(); ++i) {
            right[i] = voice[i] * 0.5f;
        }
        std::vector<float> a0(voice.size()), a1(voice.size()), b0(voice.size()), b1(voice.size());
        std::size_t at = 0;
        for (const Step& step : script(random, segment.frames)) {
            if (step.parameter >= 0) {
                plugin->setParameter(step.parameter, step.value);
                direct.setParameter(step.parameter, step.value);
            }
            if (step.program >= 0) {
                plugin->dispatch(effSetProgram, 0, step.program);
                direct.setProgram(step.program);
            }
            std::vector<halvo::MidiEvent> events;
            for (std::size_t e = 0; e < step.midi.size(); ++e) {
                halvo::MidiEvent m;
                m.frame = step.at[e];
                std::memcpy(m.bytes, step.midi[e].data(), 3);
                events.push_back(m);
            }
            plugin->sendMidi(step.midi, step.at);
            float* in[] = {const_cast<float*>(voice.data() + at), right.data() + at};
            float* outA[] = {a0.data() + at, a1.data() + at};
            plugin->processReplacing(in, outA, step.frames);
            const float* inB[] = {voice.data() + at, right.data() + at};
            float* outB[] = {b0.data() + at, b1.data() + at};
            direct.process(inB, outB, step.frames, events.data(),
                           static_cast<std::int32_t>(events.size()));
            at += static_cast<std::size_t>(step.frames);
        }
        double energy = 0.0;
        for (float x : a0) {
            energy += static_cast<double>(x) * x;
        }
        ASSERT_GT(energy, 1.0) << "the session at " << segment.rate << " made no sound";
        ASSERT_EQ(std::memcmp(a0.data(), b0.data(), a0.size() * sizeof(float)), 0)
            << "left at " << segment.rate;
        ASSERT_EQ(std::memcmp(a1.data(), b1.data(), a1.size() * sizeof(float)), 0)
            << "right at " << segment.rate;
        // A chunk taken from the binary restores the same state in the processor.
        void* chunk = nullptr;
        const auto size = static_cast<std::int32_t>(plugin->dispatch(effGetChunk, 0, 0, &chunk));
        std::vector<unsigned char> bank(static_cast<const unsigned char*>(chunk),
                                        static_cast<const unsigned char*>(chunk) + size);
        ASSERT_TRUE(direct.setState(bank.data(), size, false));
        plugin->dispatch(effSetChunk, 0, size, bank.data());
        const unsigned char* mine = nullptr;
        ASSERT_EQ(direct.getState(&mine, false), size);
        EXPECT_EQ(std::vector<unsigned char>(mine, mine + size), bank);
    }
}

} // namespace
