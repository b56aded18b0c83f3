// Test helpers: file I/O through libsndfile, generated signals, a pitch estimator and a
// runner for the built tool that captures its streams through posix_spawn.
#include "TestSignals.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halvo::render::test {

std::vector<float> Sound::channel(int c) const {
    std::vector<float> out(static_cast<size_t>(frames()));
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    }
    return out;
}

void writeSound(const std::string& path, const Sound& s) {
    SF_INFO info{};
    info.samplerate = s.sampleRate;
    info.channels = s.channels;
    info.format = s.format != 0 ? s.format : (SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    sf_writef_float(f, s.samples.data(), s.frames());
    sf_close(f);
}

Sound readSound(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    Sound s;
    s.sampleRate = info.samplerate;
    s.channels = info.channels;
    s.format = info.format;
    s.samples.resize(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t n = sf_readf_float(f, s.samples.data(), info.frames);
    s.samples.resize(static_cast<size_t>(n * info.channels));
    sf_close(f);
    return s;
}

namespace {

// A two-pole resonator at hz with the given bandwidth, run in place.
void resonate(std::vector<double>& x, int rate, double hz, double bandwidth) {
    const double r = std::exp(-M_PI * bandwidth / rate);
    const double a1 = 2.0 * r * std::cos(2.0 * M_PI * hz / rate);
    const double a2 = -r * r;
    const double g = 1.0 - r;
    double y1 = 0.0;
    double y2 = 0.0;
    for (double& v : x) {
        const double y = g * v + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        v = y;
    }
}

} // namespace

std::vector<float> syntheticVoice(int sampleRate, double seconds, double f0) {
    const auto n = static_cast<size_t>(seconds * sampleRate);
    std::vector<double> x(n, 0.0);
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> jitter(-0.002, 0.002);
    // Glottal pulses: a short raised-cosine pulse each period.
    double t = 0.0;
    const double pulse = 0.003 * sampleRate;
    while (t < static_cast<double>(n)) {
        for (int k = 0; k < static_cast<int>(pulse); ++k) {
            const auto i = static_cast<size_t>(t) + static_cast<size_t>(k);
            if (i < n) {
                x[i] += 0.5 - 0.5 * std::cos(2.0 * M_PI * k / pulse);
            }
        }
        t += sampleRate / f0 * (1.0 + jitter(random));
    }
    // An "ah": formants at 730, 1090 and 2440 Hz.
    resonate(x, sampleRate, 730.0, 90.0);
    resonate(x, sampleRate, 1090.0, 110.0);
    resonate(x, sampleRate, 2440.0, 160.0);
    double peak = 1e-9;
    double mean = 0.0;
    for (double v : x) {
        mean += v;
    }
    mean /= std::max<size_t>(n, 1);
    for (double& v : x) {
        v -= mean;
        peak = std::max(peak, std::abs(v));
    }
    std::vector<float> out(n);
    const size_t fade = std::min<size_t>(n / 2, static_cast<size_t>(0.01 * sampleRate));
    for (size_t i = 0; i < n; ++i) {
        double v = 0.5 * x[i] / peak;
        if (i < fade) {
            v *= static_cast<double>(i) / fade;
        }
        if (n - 1 - i < fade) {
            v *= static_cast<double>(n - 1 - i) / fade;
        }
        out[i] = static_cast<float>(v);
    }
    return out;
}

std::vector<float> sine(int sampleRate, double seconds, double hz, float amplitude) {
    std::vector<float> out(static_cast<size_t>(seconds * sampleRate));
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / sampleRate));
    }
    return out;
}

double estimatePitch(const std::vector<float>& x, int sampleRate, std::int64_t from,
                     std::int64_t length) {
    const int minLag = sampleRate / 1000;
    const int maxLag = sampleRate / 50;
    if (from < 0 || from + length + maxLag > static_cast<std::int64_t>(x.size())) {
        return 0.0;
    }
    const float* s = x.data() + from;
    std::vector<double> score(static_cast<size_t>(maxLag + 2), 0.0);
    for (int lag = minLag; lag <= maxLag + 1; ++lag) {
        double cross = 0.0;
        double e0 = 0.0;
        double e1 = 0.0;
        for (std::int64_t i = 0; i < length; ++i) {
            cross += static_cast<double>(s[i]) * s[i + lag];
            e0 += static_cast<double>(s[i]) * s[i];
            e1 += static_cast<double>(s[i + lag]) * s[i + lag];
        }
        score[static_cast<size_t>(lag)] = cross / std::sqrt(e0 * e1 + 1e-20);
    }
    // The first lag that comes within 10% of the best: the period, not a multiple of it.
    const double best = *std::max_element(score.begin() + minLag, score.end() - 1);
    int lag = minLag + 1;
    for (; lag < maxLag; ++lag) {
        const auto l = static_cast<size_t>(lag);
        if (score[l] >= 0.9 * best && score[l] >= score[l - 1] && score[l] >= score[l + 1]) {
            break;
        }
    }
    const auto l = static_cast<size_t>(lag);
    const double a = score[l - 1];
    const double b = score[l];
    const double c = score[l + 1];
    const double denominator = a - 2.0 * b + c;
    const double shift = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    return sampleRate / (lag + shift);
}

ToolRun runTool(const std::vector<std::string>& args) {
    std::vector<std::string> command{HALVO_RENDER_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return runCommand(command);
}

ToolRun runCommand(const std::vector<std::string>& command, bool withoutDisplay) {
    const std::string outPath = (std::filesystem::temp_directory_path() /
                                 ("halvo-render-test-" + std::to_string(getpid()) + ".out"))
                                    .string();
    const std::string errPath = outPath + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = command;
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!withoutDisplay || std::strncmp(*e, "DISPLAY=", 8) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back(nullptr);
    ToolRun run;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto slurp = [](const std::string& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvo-render-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a scratch folder");
    }
    dir = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace halvo::render::test
