// halvo-engine-render: runs the Classic or the Precise voice engine on a sound file, mixed
// to mono, with the Pitch (semitones) and Formant (0 to 1) settings given, and writes the wet
// output with the engine's delay removed. The voice evaluation drives both engines with it.
#include "engine/MoPreciseVoice.h"
#include "engine/MoVoiceChanger.h"
#include "frame/ModuleChain.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: halvo-engine-render classic|precise PITCH FORMANT in out\n"
                         "  PITCH in semitones (-12 to 12), FORMANT the parameter (0 to 1)\n");
    return 2;
}

template <typename Voice>
std::vector<float> run(Voice& voice, const std::vector<float>& mono, int delay) {
    halvo::StereoBuffer input;
    voice.inputSource = &input;
    std::vector<float> out;
    out.reserve(mono.size());
    const std::size_t total = mono.size() + static_cast<std::size_t>(delay);
    for (std::size_t at = 0; at < total; at += halvo::kMaxSliceFrames) {
        const int n = static_cast<int>(std::min<std::size_t>(halvo::kMaxSliceFrames, total - at));
        for (int k = 0; k < n; ++k) {
            const std::size_t i = at + static_cast<std::size_t>(k);
            const float x = i < mono.size() ? mono[i] : 0.0f;
            input.data[2 * k] = x;
            input.data[2 * k + 1] = x;
        }
        voice.process(n, 0);
        for (int k = 0; k < n; ++k) {
            out.push_back(0.5f * (voice.outputBuffer.data[2 * k] +
                                  voice.outputBuffer.data[2 * k + 1]));
        }
    }
    out.erase(out.begin(), out.begin() + delay);
    out.resize(mono.size());
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        return usage();
    }
    const std::string engine = argv[1];
    if (engine != "classic" && engine != "precise") {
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

    halvo::Value mix{1.0f}, pitchValue{pitch / 24.0f + 0.5f}, formantValue{formant};
    std::vector<float> out;
    if (engine == "classic") {
        halvo::ModuleChain chain{nullptr};
        auto voice = std::make_unique<halvo::MoVoiceChanger>(chain);
        voice->mixSource = &mix;
        voice->pitchSource = &pitchValue;
        voice->formantSource = &formantValue;
        voice->setSampleRate(info.samplerate);
        voice->paramChanged(0, 0.0f);
        out = run(*voice, mono, halvo::MoVoiceChanger::kShifterDelay);
    } else {
        auto voice = std::make_unique<halvo::MoPreciseVoice>();
        voice->mixSource = &mix;
        voice->pitchSource = &pitchValue;
        voice->formantSource = &formantValue;
        voice->setSampleRate(info.samplerate);
        voice->paramChanged(0, 0.0f);
        out = run(*voice, mono, voice->latency());
    }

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
