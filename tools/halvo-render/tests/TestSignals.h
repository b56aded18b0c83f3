// Helpers for halvo-render's tests: sound files written and read through libsndfile, a
// synthetic voice, a pitch estimate, a scratch folder, and running the built tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::render::test {

struct Sound {
    int sampleRate = 44100;
    int channels = 1;
    int format = 0;             // libsndfile container | encoding
    std::vector<float> samples; // interleaved
    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size()) / channels; }
    std::vector<float> channel(int c) const;
};

void writeSound(const std::string& path, const Sound& sound);
Sound readSound(const std::string& path);

// A voice-like signal: a glottal pulse train at f0 through three vowel formants, with a little
// vibrato-free jitter from a fixed seed; peak about 0.5.
std::vector<float> syntheticVoice(int sampleRate, double seconds, double f0);
std::vector<float> sine(int sampleRate, double seconds, double hz, float amplitude);

// The fundamental of x[from, from + length) by normalised autocorrelation, 50 to 1000 Hz.
double estimatePitch(const std::vector<float>& x, int sampleRate, std::int64_t from,
                     std::int64_t length);

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};
ToolRun runTool(const std::vector<std::string>& args);
// Runs a command found on PATH; withoutDisplay removes DISPLAY from its environment.
ToolRun runCommand(const std::vector<std::string>& command, bool withoutDisplay = false);

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::vector<std::string> entries() const; // file names, sorted
private:
    std::string dir;
};

} // namespace halvo::render::test
