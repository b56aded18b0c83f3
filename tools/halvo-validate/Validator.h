// The validator's core types: the test registry, what a test sees of the run (its context),
// and how a test reports a failure, a skip or where it is. Tests run in a child process each;
// the parent only reads what the child leaves in shared memory.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvo::validate {

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list args);

// What the probe learnt about the plug-in; plain data, copied from child to parent.
struct PluginInfo {
    int numInputs = 0;
    int numOutputs = 0;
    int numParams = 0;
    int numPrograms = 0;
    int flags = 0;
    int uniqueId = 0;
    int version = 0;
    int initialDelay = 0;
    bool receivesMidi = false; // canDo receiveVstMidiEvent/receiveVstEvents, or asked for MIDI
    char effectName[256] = {};
    char vendor[256] = {};
    char product[256] = {};
    char pluginId[256] = {}; // the format's own identifier, where it is not a VST 2.4 ID

    bool hasEditor() const;
    bool hasChunks() const;
    bool canReplacing() const;
};

// A small, fast, seedable generator (SplitMix64), so every test's input follows from the seed.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state(seed) {}
    std::uint64_t next();
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    int range(int lo, int hi) {
        return lo + static_cast<int>(below(static_cast<std::uint32_t>(hi - lo + 1)));
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    float sample() { return static_cast<float>(uniform() - 0.5); } // -0.5 to 0.5
    bool chance(double p) { return uniform() < p; }

private:
    std::uint64_t state;
};

struct Options {
    std::string pluginPath;
    int strictness = 5;
    std::uint64_t seed = 0;
    double timeoutSeconds = 120.0;
};

// A test reports through exceptions: the child catches them and writes the verdict.
struct TestFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct TestSkip : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void skip(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

class Context {
public:
    Context(const Options& options, const PluginInfo& info, const std::string& testId,
            char* whereBuffer, size_t whereSize, char* detailBuffer, size_t detailSize);

    const Options& options;
    const PluginInfo& info;
    Rng rng;
    std::uint64_t testSeed;

    int strictness() const { return options.strictness; }
    const std::string& pluginPath() const { return options.pluginPath; }

    // Scales a full-strictness count down with the strictness, never below minimum.
    int scaled(int full, int minimum = 1) const;

    // Notes where the test is, so that a crash or a hang can be reported with it. Cheap: one
    // snprintf into shared memory.
    void where(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // A short summary shown on the verdict line of a passing test.
    void detail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

private:
    char* whereBuffer;
    size_t whereSize;
    char* detailBuffer;
    size_t detailSize;
};

// A test applies to a plug-in or is skipped with the reason this answers (empty: applies).
using Applies = std::function<std::string(const PluginInfo&, const Options&)>;

struct TestCase {
    std::string id;            // family.name, e.g. audio.matrix
    std::string description;   // one line for --list
    int minStrictness = 1;     // below this the test is skipped
    double timeoutSeconds = 0; // 0: the run's default
    Applies applies;           // may be empty
    std::function<void(Context&)> run;
};

class Registry {
public:
    void add(TestCase test) { tests.push_back(std::move(test)); }
    const std::vector<TestCase>& all() const { return tests; }

private:
    std::vector<TestCase> tests;
};

// Each family adds its tests.
void addLifecycleTests(Registry& registry);
void addDispatchTests(Registry& registry);
void addAudioTests(Registry& registry);
void addParameterTests(Registry& registry);
void addStateTests(Registry& registry);
void addMidiTests(Registry& registry);
void addHostTests(Registry& registry);
void addThreadTests(Registry& registry);
void addEditorTests(Registry& registry);
void addInstanceTests(Registry& registry);
void addRealtimeTests(Registry& registry);

// The families of any format, through host::Plugin, for the plug-ins the VST 2.4 families
// cannot drive (VST 3 bundles, CLAP modules); their probe fills what the verdicts need.
bool isNeutralFormat(const std::string& path);
void addNeutralTests(Registry& registry);
void neutralProbe(const Options& options, PluginInfo& info);

// Common applicability checks.
std::string needsEditor(const PluginInfo& info, const Options&);
std::string needsChunks(const PluginInfo& info, const Options&);
std::string needsParams(const PluginInfo& info, const Options&);

} // namespace halvo::validate
