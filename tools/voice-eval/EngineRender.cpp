// halvo-engine-render: runs the voice changer's processor in its Classic or Precise Mode on a
// sound file, mixed to mono, with Pitch (semitones) and Formant (the parameter, 0 to 1) as
// given, Mix 100 % and unity volume, and writes the output with the engine's delay removed.
// The voice evaluation drives both engines with it.
#include "core/Param.h"
#include "core/Processor.h"
#include "core/ProcessorImpl.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr float kUnityVolume = 0.4f; // Vol 0.4 is 0 dB
constexpr std::int32_t kBlock = 512;

int usage() {
    std::fprintf(stderr, "usage: halvo-engine-render classic|precise PITCH FORMANT in out\n"
                         "  PITCH in semitones (-12 to 12), FORMANT the parameter (0 to 1)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        return usage();
    }
    const std::string mode = argv[1];
    if (mode != "classic" && mode != "precise") {
        return usage();
    }
    const float pitch = std::strtof(argv[2], nullptr);
    const float formant = std::strtof(argv[3], nullptr);

    SF_INFO info{};
    SNDFILE* in = sf_open(argv[4], SFM_READ, &info);
    if (in == nullptr) {
        std::fprintf(stderr, "halvo-engine-render: cannot read %s: %s\n", argv[4],
                     sf_strerror(nullptr));
        return 1;
    }
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(in, frames.data(), info.frames);
    sf_close(in);
    std::vector<float> mono(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        float s = 0.0f;
        for (int c = 0; c < info.channels; ++c) {
            s += frames[i * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
        }
        mono[i] = s / static_cast<float>(info.channels);
    }

    halvo::Processor processor;
    processor.setSampleRate(info.samplerate);
    processor.setMode(mode == "precise" ? halvo::Mode::Precise : halvo::Mode::Classic);
    processor.setParameter(halvo::kVol, kUnityVolume);
    processor.setParameter(halvo::kMix, 1.0f);
    processor.setParameter(halvo::kRobot, 0.0f);
    processor.setParameter(halvo::kPitch, std::clamp(pitch / 24.0f + 0.5f, 0.0f, 1.0f));
    processor.setParameter(halvo::kFormant, std::clamp(formant, 0.0f, 1.0f));
    const std::int32_t delay =
        mode == "precise" ? processor.latency() : halvo::MoVoiceChanger::kShifterDelay;

    std::vector<float> out;
    out.reserve(mono.size() + static_cast<std::size_t>(delay + kBlock));
    std::vector<float> x(kBlock), left(kBlock), right(kBlock);
    const std::size_t total = mono.size() + static_cast<std::size_t>(delay);
    for (std::size_t at = 0; at < total; at += kBlock) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(kBlock, total - at));
        for (std::int32_t k = 0; k < n; ++k) {
            const std::size_t i = at + static_cast<std::size_t>(k);
            x[static_cast<std::size_t>(k)] = i < mono.size() ? mono[i] : 0.0f;
        }
        const float* inputs[] = {x.data(), x.data()};
        float* outputs[] = {left.data(), right.data()};
        processor.process(inputs, outputs, n);
        for (std::int32_t k = 0; k < n; ++k) {
            out.push_back(0.5f *
                          (left[static_cast<std::size_t>(k)] + right[static_cast<std::size_t>(k)]));
        }
    }
    out.erase(out.begin(), out.begin() + delay);
    out.resize(mono.size());

    SF_INFO outInfo{};
    outInfo.samplerate = info.samplerate;
    outInfo.channels = 1;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(argv[5], SFM_WRITE, &outInfo);
    if (file == nullptr) {
        std::fprintf(stderr, "halvo-engine-render: cannot write %s: %s\n", argv[5],
                     sf_strerror(nullptr));
        return 1;
    }
    sf_writef_float(file, out.data(), static_cast<sf_count_t>(out.size()));
    sf_close(file);
    return 0;
}
