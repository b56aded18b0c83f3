// What the VST 3 front end costs over the VST 2.4 one: 512-frame stereo blocks at 44,100 Hz of
// a voice-like signal, program 0 at Mix 100 %, both built binaries loaded through host/ as a
// workstation loads them; and the VST 3 block with four parameter changes inside it.
#include "host/Plugin.h"
#include "host/Vst3Plugin.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 512;
constexpr double kRate = 44100.0;

std::vector<float> voice() {
    std::vector<float> x(kRate * 2);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f = 140.0 * (1.0 + 0.02 * std::sin(2.0 * M_PI * 5.0 * t));
        x[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * f * t) +
                                  0.1 * std::sin(2.0 * M_PI * 3.0 * f * t));
    }
    return x;
}

void run(benchmark::State& state, const char* path, bool changes) {
    std::string error;
    std::unique_ptr<halvo::host::Plugin> plugin = halvo::host::openPlugin(path, error);
    if (!plugin || !plugin->start(kRate, kBlock, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    plugin->setProgram(0);
    auto* vst3 = dynamic_cast<halvo::host::Vst3Plugin*>(plugin.get());
    if (vst3 != nullptr) {
        vst3->setParameter(vst3->findParameter("Mode"), 0.0f);
    }
    const std::vector<float> x = voice();
    std::vector<float> out0(kBlock), out1(kBlock);
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + kBlock > x.size()) {
            at = 0;
        }
        if (changes && vst3 != nullptr) {
            for (int k = 0; k < 4; ++k) {
                vst3->queueChange(6, 64 + 128 * k, 0.4 + 0.05 * k);
            }
        }
        const float* in[] = {x.data() + at, x.data() + at};
        float* out[] = {out0.data(), out1.data()};
        plugin->process(in, out, kBlock, nullptr, 0);
        benchmark::DoNotOptimize(out0.data());
        at += kBlock;
    }
    state.counters["realtime_factor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

void BM_Vst2Block(benchmark::State& state) {
    run(state, HALVO_PLUGIN_PATH, false);
}
void BM_Vst3Block(benchmark::State& state) {
    run(state, HALVO_VST3_BUNDLE, false);
}
void BM_Vst3BlockWithFourChanges(benchmark::State& state) {
    run(state, HALVO_VST3_BUNDLE, true);
}
BENCHMARK(BM_Vst2Block);
BENCHMARK(BM_Vst3Block);
BENCHMARK(BM_Vst3BlockWithFourChanges);

} // namespace
