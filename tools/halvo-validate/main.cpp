// halvo-validate: runs the validator's tests against any VST 2.4 effect binary, each test in a
// child process of its own, and prints one verdict line per test.
#include "ChildProcess.h"
#include "Harness.h"
#include "PrivateDisplay.h"
#include "Validator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

using namespace halvo::validate;

namespace {

enum Verdict : int { kNone = 0, kPass, kFail, kSkip };

// What a child leaves for the parent.
struct Report {
    int verdict;
    char message[4096];
    char where[1024];
    char detail[512];
    PluginInfo info; // the probe's findings
};

const char* kUsage =
    "usage: halvo-validate [--plugin] PLUGIN [--strictness 1..10] [--seed N] [--only ID[,ID...]]\n"
    "                      [--skip ID[,ID...]] [--repeat N] [--timeout SECONDS] [--list]\n"
    "\n"
    "Loads the effect PLUGIN and runs every test on it, each in a child process: a VST 2.4\n"
    "binary gets every family; a VST 3 bundle (.vst3) or a CLAP module (.clap) the families\n"
    "of any format (lifecycle, audio, params, state, threads, realtime), through the host a\n"
    "workstation would be.\n"
    "  --strictness  1 runs a quick subset, 10 (the default) everything at full counts\n"
    "  --seed        the seed all test inputs derive from (default: from the clock)\n"
    "  --only        run only these tests; an ID may name a whole family (audio)\n"
    "  --skip        leave these tests out (same form as --only)\n"
    "  --repeat      run the selection N times, in an order shuffled by the seed, with\n"
    "                seeds seed, seed + 1, ...\n"
    "  --timeout     longest time a test may take before it counts as hung (default 300)\n"
    "  --list        print the tests and exit\n"
    "Exit status: 0 all passed or skipped, 1 a test failed, 2 a usage error.\n";

bool parseInt(const char* text, long long& out) {
    char* end = nullptr;
    out = std::strtoll(text, &end, 10);
    return end != text && *end == 0;
}

bool matches(const std::string& id, const std::vector<std::string>& only) {
    if (only.empty()) {
        return true;
    }
    for (const std::string& o : only) {
        if (id == o || (id.size() > o.size() && id.compare(0, o.size(), o) == 0 &&
                        (id[o.size()] == '.' || o.back() == '.'))) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!part.empty()) {
            out.push_back(part);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return out;
}

// The probe: one instance, its record and its names.
void probe(const Options& options, Report& report) {
    PluginInfo& info = report.info;
    Context context(options, info, "probe", report.where, sizeof report.where, report.detail,
                    sizeof report.detail);
    Plugin plugin(context);
    auto host = std::make_shared<ValidatorHost>();
    auto instance = plugin.create(host);
    const AEffect* e = instance->effect();
    info.numInputs = e->numInputs;
    info.numOutputs = e->numOutputs;
    info.numParams = e->numParams;
    info.numPrograms = e->numPrograms;
    info.flags = e->flags;
    info.uniqueId = e->uniqueID;
    info.version = e->version;
    info.initialDelay = e->initialDelay;
    if (e->numInputs < 0 || e->numInputs > 64 || e->numOutputs < 0 || e->numOutputs > 64 ||
        e->numParams < 0 || e->numParams > 100000 || e->numPrograms < 0 ||
        e->numPrograms > 100000) {
        fail("implausible record: %d inputs, %d outputs, %d parameters, %d programs", e->numInputs,
             e->numOutputs, e->numParams, e->numPrograms);
    }
    if (e->processReplacing == nullptr) {
        fail("the record has no processReplacing");
    }
    char text[256];
    auto name = [&](VstInt32 opcode, char* out) {
        std::memset(text, 0, sizeof text);
        instance->dispatch(opcode, 0, 0, text);
        text[sizeof text - 1] = 0;
        std::snprintf(out, 256, "%s", text);
    };
    name(effGetEffectName, info.effectName);
    name(effGetVendorString, info.vendor);
    name(effGetProductString, info.product);
    char midi[] = "receiveVstMidiEvent";
    char events[] = "receiveVstEvents";
    startInstance(*instance, 44100.0, 512);
    info.receivesMidi = instance->dispatch(effCanDo, 0, 0, midi) == 1 ||
                        instance->dispatch(effCanDo, 0, 0, events) == 1 ||
                        host->countOf(audioMasterWantMidi) > 0 || (e->flags & effFlagsIsSynth) != 0;
    instance->stop();
}

void addVst2Families(Registry& registry) {
    addLifecycleTests(registry);
    addDispatchTests(registry);
    addAudioTests(registry);
    addParameterTests(registry);
    addStateTests(registry);
    addMidiTests(registry);
    addHostTests(registry);
    addThreadTests(registry);
    addEditorTests(registry);
    addInstanceTests(registry);
    addRealtimeTests(registry);
}

void anyProbe(const Options& options, Report& report) {
    if (isNeutralFormat(options.pluginPath)) {
        Context context(options, report.info, "probe", report.where, sizeof report.where,
                        report.detail, sizeof report.detail);
        neutralProbe(options, report.info);
    } else {
        probe(options, report);
    }
}

int runChildBody(const std::function<void(Report&)>& body, Report& report) {
    try {
        body(report);
        report.verdict = kPass;
    } catch (const TestFailure& f) {
        report.verdict = kFail;
        std::snprintf(report.message, sizeof report.message, "%s", f.what());
    } catch (const TestSkip& s) {
        report.verdict = kSkip;
        std::snprintf(report.message, sizeof report.message, "%s", s.what());
    } catch (const std::exception& x) {
        report.verdict = kFail;
        std::snprintf(report.message, sizeof report.message, "exception: %s", x.what());
    } catch (...) {
        report.verdict = kFail;
        std::snprintf(report.message, sizeof report.message, "an unknown exception escaped");
    }
    return 0;
}

struct Tally {
    int passed = 0, failed = 0, skipped = 0;
};

void printVerdict(const char* word, const std::string& id, const std::string& text) {
    std::printf("%-8s %-28s %s\n", word, id.c_str(), text.c_str());
    std::fflush(stdout);
}

void runTest(const TestCase& test, const Options& options, const PluginInfo& info, Tally& tally) {
    if (options.strictness < test.minStrictness) {
        printVerdict("SKIP", test.id, format("runs from strictness %d", test.minStrictness));
        ++tally.skipped;
        return;
    }
    if (test.applies) {
        const std::string reason = test.applies(info, options);
        if (!reason.empty()) {
            printVerdict("SKIP", test.id, reason);
            ++tally.skipped;
            return;
        }
    }
    SharedBlock block(sizeof(Report));
    Report& report = *new (block.data()) Report{};
    const double timeout = std::max(options.timeoutSeconds, test.timeoutSeconds);
    const ChildResult child = runInChild(
        [&] {
            return runChildBody(
                [&](Report& r) {
                    Context context(options, info, test.id, r.where, sizeof r.where, r.detail,
                                    sizeof r.detail);
                    test.run(context);
                },
                report);
        },
        timeout);
    const std::string seed = format("[seed %llu]", static_cast<unsigned long long>(options.seed));
    const std::string where = report.where[0] != 0 ? format(" during: %s", report.where) : "";
    const std::string time = format("(%.2f s)", child.seconds);
    if (child.kind == ChildResult::Kind::Crashed) {
        printVerdict("CRASH", test.id,
                     format("%s%s %s", child.describe().c_str(), where.c_str(), seed.c_str()));
        ++tally.failed;
    } else if (child.kind == ChildResult::Kind::TimedOut) {
        printVerdict("TIMEOUT", test.id,
                     format("%s%s %s", child.describe().c_str(), where.c_str(), seed.c_str()));
        ++tally.failed;
    } else if (child.kind != ChildResult::Kind::Exited || report.verdict == kNone) {
        printVerdict("FAIL", test.id,
                     format("the test %s before its verdict%s%s %s", child.describe().c_str(),
                            child.kind == ChildResult::Kind::Exited
                                ? " (a sanitizer report on standard error?)"
                                : "",
                            where.c_str(), seed.c_str()));
        ++tally.failed;
    } else if (report.verdict == kFail) {
        printVerdict("FAIL", test.id, format("%s %s", report.message, seed.c_str()));
        ++tally.failed;
    } else if (child.exitStatus != 0) {
        printVerdict("FAIL", test.id,
                     format("the test passed but its process %s (a sanitizer report?) %s",
                            child.describe().c_str(), seed.c_str()));
        ++tally.failed;
    } else if (report.verdict == kSkip) {
        printVerdict("SKIP", test.id, report.message);
        ++tally.skipped;
    } else {
        printVerdict("PASS", test.id,
                     report.detail[0] != 0 ? format("%s %s", report.detail, time.c_str()) : time);
        ++tally.passed;
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    options.strictness = 10;
    options.timeoutSeconds = 300;
    bool seedGiven = false;
    bool list = false;
    long long repeat = 1;
    std::vector<std::string> only, leaveOut;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](long long& out, long long lo, long long hi) {
            if (i + 1 >= argc || !parseInt(argv[i + 1], out) || out < lo || out > hi) {
                std::fprintf(stderr, "halvo-validate: %s needs a number from %lld to %lld\n",
                             arg.c_str(), lo, hi);
                std::exit(2);
            }
            ++i;
        };
        long long n = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--strictness") {
            value(n, 1, 10);
            options.strictness = static_cast<int>(n);
        } else if (arg == "--seed") {
            value(n, 0, 0x7fffffffffffffffll);
            options.seed = static_cast<std::uint64_t>(n);
            seedGiven = true;
        } else if (arg == "--repeat") {
            value(repeat, 1, 1000000);
        } else if (arg == "--timeout") {
            value(n, 1, 86400);
            options.timeoutSeconds = static_cast<double>(n);
        } else if (arg == "--only") {
            if (i + 1 >= argc) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            for (const std::string& o : split(argv[++i])) {
                only.push_back(o);
            }
        } else if (arg == "--skip") {
            if (i + 1 >= argc) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            for (const std::string& o : split(argv[++i])) {
                leaveOut.push_back(o);
            }
        } else if (arg == "--plugin") {
            if (i + 1 >= argc || !options.pluginPath.empty()) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            options.pluginPath = argv[++i];
        } else if (arg == "--list") {
            list = true;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "halvo-validate: unknown option %s\n\n%s", arg.c_str(), kUsage);
            return 2;
        } else if (options.pluginPath.empty()) {
            options.pluginPath = arg;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    Registry registry;
    if (isNeutralFormat(options.pluginPath)) {
        addNeutralTests(registry);
    } else {
        addVst2Families(registry);
    }

    if (list) {
        for (const TestCase& t : registry.all()) {
            std::printf("%-28s %s%s\n", t.id.c_str(), t.description.c_str(),
                        t.minStrictness > 1 ? format(" [strictness %d]", t.minStrictness).c_str()
                                            : "");
        }
        return 0;
    }
    if (options.pluginPath.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<const TestCase*> selected;
    for (const TestCase& t : registry.all()) {
        if (matches(t.id, only) && (leaveOut.empty() || !matches(t.id, leaveOut))) {
            selected.push_back(&t);
        }
    }
    std::vector<std::string> named = only;
    named.insert(named.end(), leaveOut.begin(), leaveOut.end());
    for (const std::string& o : named) {
        bool known = false;
        for (const TestCase& t : registry.all()) {
            known = known || matches(t.id, {o});
        }
        if (!known) {
            std::fprintf(stderr, "halvo-validate: no test is called %s (see --list)\n", o.c_str());
            return 2;
        }
    }
    // dlopen looks a bare file name up in the library path; the user means the file.
    std::error_code ignored;
    options.pluginPath = std::filesystem::absolute(options.pluginPath, ignored).string();
    if (!seedGiven) {
        options.seed = static_cast<std::uint64_t>(std::time(nullptr)) % 1000000;
    }

    std::printf("halvo-validate %s  strictness %d  seed %llu\n", options.pluginPath.c_str(),
                options.strictness, static_cast<unsigned long long>(options.seed));

    // The probe loads the plug-in in a child too: the parent never runs plug-in code.
    SharedBlock probeBlock(sizeof(Report));
    Report& probeReport = *new (probeBlock.data()) Report{};
    const ChildResult probed = runInChild(
        [&] { return runChildBody([&](Report& r) { anyProbe(options, r); }, probeReport); },
        options.timeoutSeconds);
    if (!probed.exitedCleanly() || probeReport.verdict != kPass) {
        const std::string why = probed.exitedCleanly() && probeReport.verdict == kFail
                                    ? std::string(probeReport.message)
                                    : "loading " + probed.describe();
        printVerdict("FAIL", "load", why);
        std::printf("halvo-validate: the plug-in could not be loaded; nothing else was run\n");
        return 1;
    }
    const PluginInfo info = probeReport.info;
    if (isNeutralFormat(options.pluginPath)) {
        // What the format has: its vendor and identifier where it names them, no VST 2.4 flags.
        const std::string by =
            info.vendor[0] != 0 ? std::string(" by \"") + info.vendor + "\"" : "";
        const std::string id = info.pluginId[0] != 0 ? std::string(", ID ") + info.pluginId : "";
        std::printf("loaded   \"%s\"%s: %d in, %d out, %d parameters, %d programs%s\n",
                    info.effectName, by.c_str(), info.numInputs, info.numOutputs, info.numParams,
                    info.numPrograms, id.c_str());
    } else {
        std::printf("loaded   \"%s\" by \"%s\": %d in, %d out, %d parameters, %d programs, "
                    "flags 0x%x, ID 0x%08x\n",
                    info.effectName, info.vendor, info.numInputs, info.numOutputs, info.numParams,
                    info.numPrograms, info.flags, static_cast<unsigned>(info.uniqueId));
    }

    // The editor tests need a display; without one, a private Xvfb serves them.
    PrivateDisplay privateDisplay;
    bool wantsDisplay = false;
    for (const TestCase* t : selected) {
        wantsDisplay = wantsDisplay || t->id.rfind("editor.", 0) == 0 || t->id == "threads.editor";
    }
    const char* display = std::getenv("DISPLAY");
    if (wantsDisplay && info.hasEditor() && (display == nullptr || display[0] == 0)) {
        std::string reason;
        if (privateDisplay.start(reason)) {
            std::printf("display  %s, a private Xvfb\n", privateDisplay.name().c_str());
        } else {
            std::printf("display  none: %s\n", reason.c_str());
        }
    }

    Tally tally;
    const std::uint64_t firstSeed = options.seed;
    for (long long r = 0; r < repeat; ++r) {
        options.seed = firstSeed + static_cast<std::uint64_t>(r);
        std::vector<const TestCase*> order = selected;
        if (repeat > 1) {
            Rng shuffle(options.seed);
            for (size_t i = order.size(); i > 1; --i) {
                std::swap(order[i - 1], order[shuffle.below(static_cast<std::uint32_t>(i))]);
            }
            std::printf("--- repetition %lld of %lld, seed %llu\n", r + 1, repeat,
                        static_cast<unsigned long long>(options.seed));
        }
        for (const TestCase* t : order) {
            runTest(*t, options, info, tally);
        }
    }
    std::printf("halvo-validate: %d passed, %d failed, %d skipped\n", tally.passed, tally.failed,
                tally.skipped);
    return tally.failed > 0 ? 1 : 0;
}
