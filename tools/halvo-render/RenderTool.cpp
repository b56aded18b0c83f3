// The run: check the files, load the plug-in as a workstation does, apply the program and the
// parameters, then stream the input through it block by block and write the aligned output.
#include "RenderTool.h"

#include "EditorSnapshot.h"
#include "EventTimeline.h"
#include "MidiFile.h"
#include "ProgressBar.h"
#include "RenderOptions.h"
#include "SoundFile.h"
#include "host/VstEventList.h"
#include "host/VstHost.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace halvo::render {

namespace {

namespace fs = std::filesystem;

constexpr double kProgressMinSeconds = 5.0; // shorter files render without a bar
constexpr double kMaxDelaySeconds = 60.0;   // a larger reported latency is taken as broken
constexpr int kMaxPins = 64;                // plausible inputs or outputs of an effect
constexpr int kMaxRecords = 100000;         // plausible parameters or programs
constexpr size_t kNameBuffer = 256;         // plug-ins write past the 8 or 24 characters
constexpr double kListRate = 44100.0;       // the rate told to the plug-in by --list

struct Failure {
    std::string message;
};

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool allDigits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

std::string fourCharacters(VstInt32 id) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((id >> shift) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

// The plug-in, loaded and checked.
struct Plugin {
    std::unique_ptr<host::PluginLibrary> library;
    std::shared_ptr<host::HostState> state;
    std::unique_ptr<host::PluginInstance> instance;
    bool opened = false;
    bool resumed = false;

    AEffect* effect() const { return instance->effect(); }

    ~Plugin() {
        if (instance && resumed) {
            instance->dispatch(effStopProcess);
            instance->stop();
        }
        instance.reset(); // effClose
        library.reset();
    }
};

std::string findDefaultPlugin(const std::string& defaultPlugin, const std::string& exeDir) {
    std::error_code ec;
    if (fs::exists(defaultPlugin, ec)) {
        return defaultPlugin;
    }
    const fs::path beside = fs::path(exeDir) / "Halvo.so";
    if (!exeDir.empty() && fs::exists(beside, ec)) {
        return beside.string();
    }
    throw Failure{"cannot find the plug-in (looked for " + defaultPlugin + " and " +
                  beside.string() + "); name one with --plugin"};
}

void loadPlugin(Plugin& p, const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        throw Failure{"plug-in " + path + " does not exist"};
    }
    if (fs::is_directory(path, ec)) {
        throw Failure{"plug-in " + path + " is a folder, not a VST 2.4 plug-in binary"};
    }
    std::string error;
    p.library = host::PluginLibrary::load(path, error);
    if (!p.library) {
        throw Failure{"not a VST 2.4 plug-in binary: " + error};
    }
    p.state = std::make_shared<host::HostState>();
    p.instance = host::PluginInstance::create(*p.library, p.state, error);
    if (!p.instance) {
        throw Failure{error};
    }
    const AEffect* e = p.effect();
    std::string wrong;
    if (e->processReplacing == nullptr || (e->flags & effFlagsCanReplacing) == 0) {
        wrong = "it cannot process in place of its outputs (no processReplacing)";
    } else if (e->setParameter == nullptr || e->getParameter == nullptr) {
        wrong = "it has no parameter calls";
    } else if (e->flags & effFlagsIsSynth) {
        wrong = "it is an instrument";
    } else if (e->numInputs < 1 || e->numInputs > kMaxPins) {
        wrong = "it takes " + std::to_string(e->numInputs) + " audio inputs";
    } else if (e->numOutputs < 1 || e->numOutputs > kMaxPins) {
        wrong = "it has " + std::to_string(e->numOutputs) + " audio outputs";
    } else if (e->numParams < 0 || e->numParams > kMaxRecords || e->numPrograms < 0 ||
               e->numPrograms > kMaxRecords) {
        wrong = "it reports " + std::to_string(e->numParams) + " parameters and " +
                std::to_string(e->numPrograms) + " programs";
    }
    if (!wrong.empty()) {
        // Not opened: the instance is only closed.
        throw Failure{path + " is not a VST 2.4 effect this tool can run: " + wrong};
    }
}

void openPlugin(Plugin& p, double rate, int blockSize) {
    p.state->sampleRate = rate;
    p.state->blockSize = blockSize;
    p.instance->dispatch(effOpen);
    p.opened = true;
    p.instance->dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    p.instance->dispatch(effSetBlockSize, 0, blockSize);
}

std::vector<std::string> programNames(const Plugin& p) {
    const host::PluginInstance& in = *p.instance;
    const int count = p.effect()->numPrograms;
    std::vector<std::string> names;
    bool indexed = true;
    for (int i = 0; i < count && indexed; ++i) {
        char text[kNameBuffer] = {};
        indexed = in.dispatch(effGetProgramNameIndexed, i, -1, text) != 0;
        text[kNameBuffer - 1] = 0;
        names.emplace_back(text);
    }
    if (!indexed) {
        // An older plug-in: visit every program and come back to the current one.
        names.clear();
        const auto current = in.dispatch(effGetProgram);
        for (int i = 0; i < count; ++i) {
            in.dispatch(effSetProgram, 0, i);
            names.push_back(in.getString(effGetProgramName, 0, kNameBuffer));
        }
        in.dispatch(effSetProgram, 0, current);
    }
    return names;
}

std::vector<std::string> paramNames(const Plugin& p) {
    std::vector<std::string> names;
    for (int i = 0; i < p.effect()->numParams; ++i) {
        names.push_back(p.instance->getString(effGetParamName, i, kNameBuffer));
    }
    return names;
}

int findProgram(const Plugin& p, const std::string& wanted) {
    const std::vector<std::string> names = programNames(p);
    if (names.empty()) {
        throw Failure{"program " + quoted(wanted) + ": the plug-in has no programs"};
    }
    if (allDigits(wanted)) {
        const long n = wanted.size() > 6 ? -1 : std::stol(wanted);
        if (n < 0 || n >= static_cast<long>(names.size())) {
            throw Failure{"program " + wanted + " is out of range 0.." +
                          std::to_string(names.size() - 1)};
        }
        return static_cast<int>(n);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == wanted) {
            return static_cast<int>(i);
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (equalsIgnoringCase(names[i], wanted)) {
            return static_cast<int>(i);
        }
    }
    std::string known;
    for (const std::string& n : names) {
        if (known.find(quoted(n)) == std::string::npos) {
            known += (known.empty() ? "" : ", ") + quoted(n);
        }
    }
    throw Failure{"unknown program " + quoted(wanted) + " (the plug-in has " + known +
                  "; see --list)"};
}

void applyOptions(Plugin& p, const RenderOptions& o) {
    if (!o.program.empty()) {
        const int program = findProgram(p, o.program);
        p.instance->dispatch(effBeginSetProgram);
        p.instance->dispatch(effSetProgram, 0, program);
        p.instance->dispatch(effEndSetProgram);
    }
    if (o.params.empty()) {
        return;
    }
    const std::vector<std::string> names = paramNames(p);
    for (const ParamRequest& r : o.params) {
        int index = -1;
        for (size_t i = 0; i < names.size() && index < 0; ++i) {
            if (equalsIgnoringCase(names[i], r.name)) {
                index = static_cast<int>(i);
            }
        }
        if (index < 0) {
            std::string known;
            for (const std::string& n : names) {
                known += (known.empty() ? "" : ", ") + n;
            }
            throw Failure{r.option + ": the plug-in has no parameter named " + quoted(r.name) +
                          (known.empty() ? " (it has none)" : " (it has " + known + ")")};
        }
        p.instance->setParameter(index, r.value);
    }
}

void printList(const Plugin& p, const std::string& path) {
    const host::PluginInstance& in = *p.instance;
    const AEffect* e = p.effect();
    std::printf("%s by %s, %s\n", in.getString(effGetEffectName, 0, kNameBuffer).c_str(),
                in.getString(effGetVendorString, 0, kNameBuffer).c_str(), path.c_str());
    std::printf("ID '%s', VST version %ld, %d inputs, %d outputs, initial delay %d samples\n",
                fourCharacters(e->uniqueID).c_str(),
                static_cast<long>(in.dispatch(effGetVstVersion)), e->numInputs, e->numOutputs,
                e->initialDelay);
    const std::vector<std::string> programs = programNames(p);
    const auto current = in.dispatch(effGetProgram);
    std::printf("Programs (%zu; --program NAME or NUMBER):\n", programs.size());
    for (size_t i = 0; i < programs.size(); ++i) {
        std::printf("  %3zu  %s%s\n", i, programs[i].c_str(),
                    static_cast<VstIntPtr>(i) == current ? "   (current)" : "");
    }
    const std::vector<std::string> params = paramNames(p);
    std::printf("Parameters (%zu; --set NAME=VALUE, 0..1):\n", params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const auto index = static_cast<VstInt32>(i);
        const std::string display = in.getString(effGetParamDisplay, index, kNameBuffer);
        const std::string label = in.getString(effGetParamLabel, index, kNameBuffer);
        std::printf("  %3zu  %-12s %.6f   %s%s%s\n", i, params[i].c_str(),
                    static_cast<double>(in.getParameter(index)), display.c_str(),
                    label.empty() ? "" : " ", label.c_str());
    }
}

// Output and input must be different files, however they are spelled.
void checkDistinct(const std::string& input, const std::string& output) {
    std::error_code ec;
    const fs::path in = fs::weakly_canonical(input, ec);
    const fs::path out = fs::weakly_canonical(output, ec);
    bool same = !in.empty() && in == out;
    if (!same && fs::exists(output, ec)) {
        same = fs::equivalent(input, output, ec);
    }
    if (same) {
        throw Failure{"the output " + output + " is the input file; choose another name"};
    }
    if (fs::is_directory(output, ec)) {
        throw Failure{"output " + output + " is a folder; give a file name"};
    }
    const fs::path parent =
        fs::path(output).has_parent_path() ? fs::path(output).parent_path() : fs::path(".");
    if (!fs::is_directory(parent, ec)) {
        throw Failure{"cannot write " + output + ": the folder " + parent.string() +
                      " does not exist"};
    }
}

// The render's working memory, sized once.
struct Buffers {
    Buffers(int fileChannels, int outChannels, int pluginInputs, int pluginOutputs, int block)
        : fileIn(static_cast<size_t>(block * fileChannels)),
          fileOut(static_cast<size_t>(block * outChannels)),
          inputs(static_cast<size_t>(std::max(pluginInputs, 2)),
                 std::vector<float>(static_cast<size_t>(block))),
          outputs(static_cast<size_t>(std::max(pluginOutputs, 2)),
                  std::vector<float>(static_cast<size_t>(block))) {
        for (auto& c : inputs) {
            inputPointers.push_back(c.data());
        }
        for (auto& c : outputs) {
            outputPointers.push_back(c.data());
        }
    }
    std::vector<float> fileIn;
    std::vector<float> fileOut;
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    std::vector<float*> inputPointers;
    std::vector<float*> outputPointers;
};

struct RenderResult {
    std::int64_t frames = 0;
    double seconds = 0.0;
};

RenderResult render(Plugin& p, const RenderOptions& o, SoundFileReader& reader,
                    SoundFileWriter& writer, int outChannels,
                    const std::vector<TimedEvent>& timeline) {
    const SoundFormat& in = reader.format();
    const AEffect* e = p.effect();
    const int block = o.blockSize;
    const int fileChannels = in.channels;
    const int numInputs = e->numInputs;
    const int numOutputs = e->numOutputs;

    std::int64_t delay = o.align ? e->initialDelay : 0;
    if (delay < 0) {
        delay = 0;
    }
    if (delay > static_cast<std::int64_t>(kMaxDelaySeconds * in.sampleRate)) {
        throw Failure{"the plug-in reports an initial delay of " + std::to_string(delay) +
                      " samples; render with --no-align"};
    }

    Buffers b(fileChannels, outChannels, numInputs, numOutputs, block);
    host::VstEventList events(kMaxEventsPerBlock);
    BlockScheduler scheduler(timeline);
    LatencyWindow window{delay, INT64_MAX / 4}; // the length is known once the input ends
    std::string error;

    const double fileSeconds = static_cast<double>(in.frames) / in.sampleRate;
    ProgressBar progress(!o.quiet && isatty(STDERR_FILENO) && fileSeconds > kProgressMinSeconds,
                         in.frames + delay);

    std::int64_t position = 0;    // rendered frames
    std::int64_t inputFrames = 0; // read so far
    std::int64_t buffered = 0;    // frames waiting in fileIn, the first at position
    bool inputDone = false;
    for (;;) {
        if (!inputDone && buffered < block) {
            const std::int64_t want = block - buffered;
            const std::int64_t got =
                reader.read(b.fileIn.data() + buffered * fileChannels, want, error);
            if (got < 0) {
                throw Failure{error};
            }
            inputFrames += got;
            buffered += got;
            if (got < want) {
                inputDone = true;
                window.outputFrames = inputFrames;
            }
        }
        const std::int64_t left = inputDone ? window.renderFrames() - position : block;
        if (left <= 0) {
            break;
        }
        const std::int64_t frames =
            scheduler.next(position, std::min<std::int64_t>(block, left), events);
        const auto n = static_cast<size_t>(frames);

        // The file's channels onto the plug-in's inputs: mono feeds both, a single input
        // gets the mono sum, inputs beyond two stay silent; past the input, silence.
        const auto fromFile = static_cast<size_t>(std::min(frames, buffered));
        float* left0 = b.inputPointers[0];
        float* right0 = b.inputPointers[1];
        for (size_t i = 0; i < fromFile; ++i) {
            const float l = b.fileIn[i * static_cast<size_t>(fileChannels)];
            const float r = fileChannels == 2 ? b.fileIn[i * 2 + 1] : l;
            if (numInputs == 1) {
                left0[i] = (l + r) * 0.5f;
            } else {
                left0[i] = l;
                right0[i] = r;
            }
        }
        for (size_t c = 0; c < b.inputs.size(); ++c) {
            const bool fed = c == 0 || (c == 1 && numInputs >= 2);
            const size_t from = fed ? fromFile : 0;
            std::fill(b.inputs[c].begin() + static_cast<std::ptrdiff_t>(from),
                      b.inputs[c].begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
        }

        p.state->timeInfo.samplePos = static_cast<double>(position);
        if (!events.empty()) {
            p.instance->dispatch(effProcessEvents, 0, 0, events.list());
        }
        p.instance->processReplacing(b.inputPointers.data(), b.outputPointers.data(),
                                     static_cast<VstInt32>(frames));

        const LatencyWindow::Part part = window.keep(position, frames);
        if (part.frames > 0) {
            const float* l = b.outputPointers[0] + part.offset;
            const float* r = numOutputs >= 2 ? b.outputPointers[1] + part.offset : l;
            for (std::int64_t i = 0; i < part.frames; ++i) {
                if (outChannels == 2) {
                    b.fileOut[static_cast<size_t>(2 * i)] = l[i];
                    b.fileOut[static_cast<size_t>(2 * i + 1)] = r[i];
                } else {
                    b.fileOut[static_cast<size_t>(i)] =
                        numOutputs >= 2 ? (l[i] + r[i]) * 0.5f : l[i];
                }
            }
            if (!writer.write(b.fileOut.data(), part.frames, error)) {
                throw Failure{error};
            }
        }

        // Keep what this block did not take for the next one.
        if (fromFile > 0 && static_cast<std::int64_t>(fromFile) < buffered) {
            std::memmove(b.fileIn.data(),
                         b.fileIn.data() + fromFile * static_cast<size_t>(fileChannels),
                         static_cast<size_t>(buffered - static_cast<std::int64_t>(fromFile)) *
                             static_cast<size_t>(fileChannels) * sizeof(float));
        }
        buffered -= static_cast<std::int64_t>(fromFile);
        position += frames;
        progress.update(position);
    }
    progress.finish();
    return {inputFrames, static_cast<double>(inputFrames) / in.sampleRate};
}

int run(const RenderOptions& o, const std::string& defaultPlugin, const std::string& exeDir) {
    // Everything that can be checked without the plug-in comes first.
    SoundFileReader reader;
    SoundFormat outFormat;
    std::string error;
    MidiFile midi;
    const bool rendering = !o.input.empty();
    if (rendering) {
        if (!reader.open(o.input, error)) {
            throw Failure{error};
        }
        checkDistinct(o.input, o.output);
        const SoundFormat& in = reader.format();
        outFormat.channels = o.channels != 0 ? o.channels : in.channels;
        outFormat.sampleRate = in.sampleRate;
        outFormat.format = chooseOutputFormat(in.format, o.output, o.format, outFormat.channels,
                                              in.sampleRate, error);
        if (outFormat.format == 0) {
            throw Failure{error};
        }
    }
    if (!o.midiFile.empty() && !readMidiFile(o.midiFile, midi, error)) {
        throw Failure{error};
    }

    const std::string pluginPath =
        o.plugin.empty() ? findDefaultPlugin(defaultPlugin, exeDir) : o.plugin;
    Plugin plugin;
    loadPlugin(plugin, pluginPath);
    const double fileRate = rendering ? reader.format().sampleRate : kListRate;
    const double rate = o.rate > 0.0 ? o.rate : fileRate;
    openPlugin(plugin, rate, o.blockSize);
    applyOptions(plugin, o);

    if (o.list) {
        printList(plugin, pluginPath);
        return kExitDone;
    }
    if (!o.snapshot.empty() && !writeEditorSnapshot(*plugin.instance, o.snapshot, error)) {
        throw Failure{error};
    }
    if (!rendering) {
        return kExitDone;
    }

    const std::vector<TimedEvent> timeline =
        buildTimeline(o.midiFile.empty() ? nullptr : &midi, o.notes, fileRate);

    SoundFileWriter writer;
    if (!writer.open(o.output, outFormat, error)) {
        throw Failure{error};
    }
    plugin.instance->dispatch(effMainsChanged, 0, 1);
    plugin.instance->dispatch(effStartProcess);
    plugin.resumed = true;

    const auto started = std::chrono::steady_clock::now();
    const RenderResult result = render(plugin, o, reader, writer, outFormat.channels, timeline);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!writer.commit(error)) {
        throw Failure{error};
    }
    if (!o.quiet) {
        char speed[64];
        if (wall > 0.0) {
            std::snprintf(speed, sizeof speed, "%.1fx real time", result.seconds / wall);
        } else {
            std::snprintf(speed, sizeof speed, "faster than the clock can tell");
        }
        std::printf("%s: %lld frames, %.2f s at %d Hz, rendered in %.2f s (%s)\n", o.output.c_str(),
                    static_cast<long long>(result.frames), result.seconds,
                    reader.format().sampleRate, wall, speed);
    }
    return kExitDone;
}

} // namespace

int runRenderTool(const std::vector<std::string>& args, const std::string& defaultPlugin,
                  const std::string& exeDir) {
    RenderOptions options;
    std::string error;
    if (!parseOptions(args, options, error)) {
        std::fprintf(stderr, "halvo-render: %s\n", error.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(usageText(), stdout);
        return kExitDone;
    }
    installInterruptCleanup();
    try {
        return run(options, defaultPlugin, exeDir);
    } catch (const Failure& f) {
        std::fflush(stdout);
        std::fprintf(stderr, "halvo-render: %s\n", f.message.c_str());
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "halvo-render: internal error: %s\n", e.what());
    }
    return kExitFailed;
}

} // namespace halvo::render
