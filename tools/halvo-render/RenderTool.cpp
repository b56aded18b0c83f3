// The run: check the files, load the plug-in as a workstation does, apply the program and the
// parameters, then stream the input through it block by block and write the aligned output.
#include "RenderTool.h"

#include "EditorSnapshot.h"
#include "EventTimeline.h"
#include "MidiFile.h"
#include "PitchPlot.h"
#include "ProgressBar.h"
#include "RenderOptions.h"
#include "SoundFile.h"
#include "host/Plugin.h"
#include "host/VstEventList.h"
#include "host/VstPlugin.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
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
constexpr double kMaxTailSeconds = 2.0;     // the output runs on past the input at most this long
constexpr double kQuietTailSeconds = 0.2;   // silence that ends the tail
constexpr size_t kNameBuffer = 256;         // plug-ins write past the 8 or 24 characters
constexpr double kListRate = 44100.0;       // the rate told to the plug-in by --list

using Failure = RenderFailure;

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

} // namespace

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

namespace {

std::unique_ptr<host::Plugin> loadPlugin(const std::string& path) {
    std::string error;
    std::unique_ptr<host::Plugin> p = host::openPlugin(path, error);
    if (!p) {
        throw Failure{error};
    }
    return p;
}

void startPlugin(host::Plugin& p, double rate, int blockSize) {
    std::string error;
    if (!p.start(rate, blockSize, error)) {
        throw Failure{error};
    }
}

std::vector<std::string> programNames(host::Plugin& p) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < p.programCount(); ++i) {
        names.push_back(p.programName(i));
    }
    return names;
}

std::vector<std::string> paramNames(host::Plugin& p) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < p.parameterCount(); ++i) {
        names.push_back(p.parameterInfo(i).name);
    }
    return names;
}

int findProgram(host::Plugin& p, const std::string& wanted) {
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

void applyMode(host::Plugin& p, const RenderOptions& o) {
    if (o.mode.empty()) {
        return;
    }
    const std::int32_t index = p.findParameter("Mode");
    if (index < 0) {
        // A VST 2.4 build has no Mode and runs Classic; Precise it cannot give.
        if (o.mode == "classic") {
            return;
        }
        // Asking a build for what it does not have is a bad command line for that build.
        throw Failure{"--mode " + o.mode + ": the " + p.formatName() +
                          " plug-in has no Mode parameter (it always runs Classic)",
                      kExitUsage};
    }
    p.setParameter(index, o.mode == "precise" ? 1.0f : 0.0f);
}

void applyOptions(host::Plugin& p, const RenderOptions& o) {
    applyMode(p, o); // instance-wide, kept by program changes
    if (!o.program.empty()) {
        p.setProgram(findProgram(p, o.program));
    }
    for (const ParamRequest& r : o.params) {
        const std::int32_t index = p.findParameter(r.name);
        if (index < 0) {
            std::string known;
            for (const std::string& n : paramNames(p)) {
                known += (known.empty() ? "" : ", ") + n;
            }
            throw Failure{r.option + ": the plug-in has no parameter named " + quoted(r.name) +
                          (known.empty() ? " (it has none)" : " (it has " + known + ")")};
        }
        p.setParameter(index, r.value);
    }
}

void printList(host::Plugin& p, const std::string& path) {
    // A VST 2.4 effect tells its vendor, identity, pins and value displays as well.
    const auto* vst = dynamic_cast<const host::VstPlugin*>(&p);
    if (vst != nullptr) {
        const host::PluginInstance& in = vst->instance();
        const AEffect* e = in.effect();
        std::printf("%s by %s, %s\n", p.pluginName().c_str(),
                    in.getString(effGetVendorString, 0, kNameBuffer).c_str(), path.c_str());
        std::printf("ID '%s', VST version %ld, %d inputs, %d outputs, initial delay %d samples\n",
                    fourCharacters(e->uniqueID).c_str(),
                    static_cast<long>(in.dispatch(effGetVstVersion)), e->numInputs, e->numOutputs,
                    e->initialDelay);
    } else {
        std::printf("%s, %s\n", p.pluginName().c_str(), path.c_str());
        std::printf("%s, latency %d samples\n", p.formatName().c_str(), p.latency());
    }
    const std::vector<std::string> programs = programNames(p);
    const std::int32_t current = p.currentProgram();
    std::printf("Programs (%zu; --program NAME or NUMBER):\n", programs.size());
    for (size_t i = 0; i < programs.size(); ++i) {
        std::printf("  %3zu  %s%s\n", i, programs[i].c_str(),
                    static_cast<std::int32_t>(i) == current ? "   (current)" : "");
    }
    const std::vector<std::string> params = paramNames(p);
    std::printf("Parameters (%zu; --set NAME=VALUE, 0..1):\n", params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        std::string display;
        std::string label;
        if (vst != nullptr) {
            display = vst->instance().getString(effGetParamDisplay, index, kNameBuffer);
            label = vst->instance().getString(effGetParamLabel, index, kNameBuffer);
        }
        std::printf("  %3zu  %-12s %.6f   %s%s%s\n", i, params[i].c_str(),
                    static_cast<double>(p.getParameter(index)), display.c_str(),
                    label.empty() ? "" : " ", label.c_str());
    }
}

// Two names of one file, however they are spelled.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    const fs::path ca = fs::weakly_canonical(a, ec);
    const fs::path cb = fs::weakly_canonical(b, ec);
    if (!ca.empty() && ca == cb) {
        return true;
    }
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

// A file the run writes ("output", "snapshot") must be none of the other files it reads or
// writes, and go into a folder that exists.
void checkWritable(const std::string& what, const std::string& path,
                   const std::vector<std::pair<std::string, std::string>>& others) {
    for (const auto& [name, other] : others) {
        if (sameFile(other, path)) {
            throw Failure{"the " + what + " " + path + " is the " + name +
                          " file; choose another name"};
        }
    }
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        throw Failure{what + " " + path + " is a folder; give a file name"};
    }
    // An existing file the user may not write stays as it is, though its folder would let a
    // new one replace it.
    if (fs::exists(path, ec) && ::access(path.c_str(), W_OK) != 0) {
        throw Failure{"cannot replace " + path + ": " + std::strerror(errno)};
    }
    const fs::path parent =
        fs::path(path).has_parent_path() ? fs::path(path).parent_path() : fs::path(".");
    if (!fs::is_directory(parent, ec)) {
        throw Failure{"cannot write " + path + ": the folder " + parent.string() +
                      " does not exist"};
    }
}

// The render's working memory, sized once.
struct Buffers {
    Buffers(int fileChannels, int outChannels, int block)
        : fileIn(static_cast<size_t>(block * fileChannels)),
          fileOut(static_cast<size_t>(block * outChannels)),
          inputs(2, std::vector<float>(static_cast<size_t>(block))),
          outputs(2, std::vector<float>(static_cast<size_t>(block))), midi(kMaxEventsPerBlock) {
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
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
    std::vector<host::MidiMessage> midi;
};

struct RenderResult {
    std::int64_t frames = 0;
    double seconds = 0.0;
};

RenderResult render(host::Plugin& p, const RenderOptions& o, SoundFileReader& reader,
                    SoundFileWriter& writer, int outChannels,
                    const std::vector<TimedEvent>& timeline, const RenderProgress& onFrames) {
    const SoundFormat& in = reader.format();
    const int block = o.blockSize;
    const int fileChannels = in.channels;

    std::int64_t delay = o.align ? p.latency() : 0;
    if (delay < 0) {
        delay = 0;
    }
    if (delay > static_cast<std::int64_t>(kMaxDelaySeconds * in.sampleRate)) {
        throw Failure{"the plug-in reports an initial delay of " + std::to_string(delay) +
                      " samples; render with --no-align"};
    }

    Buffers b(fileChannels, outChannels, block);
    host::VstEventList events(kMaxEventsPerBlock);
    BlockScheduler scheduler(timeline);
    LatencyWindow window{delay, INT64_MAX / 4}; // the length is known once the input ends
    const auto maxTail = static_cast<std::int64_t>(kMaxTailSeconds * in.sampleRate);
    OutputTail tail(outChannels, static_cast<std::int64_t>(kQuietTailSeconds * in.sampleRate),
                    maxTail);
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
                window.outputFrames = inputFrames + maxTail;
                // The tail runs on silence: MIDI timed after the input (and its latency) is
                // not sent.
                scheduler.endAt(inputFrames + delay);
            }
        }
        const std::int64_t left = inputDone ? window.renderFrames() - position : block;
        if (left <= 0 || tail.finished()) {
            break;
        }
        const std::int64_t frames =
            scheduler.next(position, std::min<std::int64_t>(block, left), events);
        const auto n = static_cast<size_t>(frames);

        // The file's channels onto the plug-in's two: mono feeds both; past the input, silence.
        const auto fromFile = static_cast<size_t>(std::min(frames, buffered));
        float* left0 = b.inputs[0].data();
        float* right0 = b.inputs[1].data();
        for (size_t i = 0; i < fromFile; ++i) {
            const float l = b.fileIn[i * static_cast<size_t>(fileChannels)];
            left0[i] = l;
            right0[i] = fileChannels == 2 ? b.fileIn[i * 2 + 1] : l;
        }
        for (auto& c : b.inputs) {
            std::fill(c.begin() + static_cast<std::ptrdiff_t>(fromFile),
                      c.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
        }

        for (size_t i = 0; i < events.size(); ++i) {
            host::MidiMessage& m = b.midi[i];
            m = host::MidiMessage{};
            m.frame = events[i].deltaFrames;
            std::memcpy(m.bytes, events[i].midiData, sizeof m.bytes);
        }
        p.process(b.inputPointers.data(), b.outputPointers.data(),
                  static_cast<std::int32_t>(frames), b.midi.data(),
                  static_cast<std::int32_t>(events.size()));

        const LatencyWindow::Part part = window.keep(position, frames);
        if (part.frames > 0) {
            const float* l = b.outputPointers[0] + part.offset;
            const float* r = b.outputPointers[1] + part.offset;
            for (std::int64_t i = 0; i < part.frames; ++i) {
                if (outChannels == 2) {
                    b.fileOut[static_cast<size_t>(2 * i)] = l[i];
                    b.fileOut[static_cast<size_t>(2 * i + 1)] = r[i];
                } else {
                    b.fileOut[static_cast<size_t>(i)] = (l[i] + r[i]) * 0.5f;
                }
            }
            // Within the input's length the output is written as it comes; past it, it is
            // held until the tail has fallen silent.
            const std::int64_t first = position + part.offset - delay; // its output frame
            const std::int64_t direct =
                inputDone ? std::clamp<std::int64_t>(inputFrames - first, 0, part.frames)
                          : part.frames;
            if (!writer.write(b.fileOut.data(), direct, error)) {
                throw Failure{error};
            }
            tail.add(b.fileOut.data() + direct * outChannels, part.frames - direct);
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
        if (onFrames) {
            onFrames(std::clamp<std::int64_t>(position - delay, 0, inputFrames));
        }
    }
    progress.finish();
    if (!writer.write(tail.data(), tail.frames(), error)) {
        throw Failure{error};
    }
    const std::int64_t written = inputFrames + tail.frames();
    return {written, static_cast<double>(written) / in.sampleRate};
}

} // namespace

int runOne(const RenderOptions& o, const std::string& defaultPlugin, const std::string& exeDir,
           const RenderProgress& onFrames, const PluginFactory& makePlugin) {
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
        checkWritable("output", o.output, {{"input", o.input}});
        const SoundFormat& in = reader.format();
        outFormat.channels = o.channels != 0 ? o.channels : in.channels;
        outFormat.sampleRate = in.sampleRate;
    }
    if (!o.snapshot.empty()) {
        std::vector<std::pair<std::string, std::string>> others;
        if (rendering) {
            others = {{"input", o.input}, {"output", o.output}};
        }
        checkWritable("snapshot", o.snapshot, others);
    }
    if (rendering && !o.plot.empty()) {
        checkWritable("picture", plotPathFor(o.plot, o.output),
                      {{"input", o.input}, {"output", o.output}, {"MIDI", o.midiFile}});
        std::error_code ec;
        if (fs::exists(o.output, ec) && !fs::is_regular_file(o.output, ec)) {
            throw Failure{"--plot reads the output back to track its pitch: " + o.output +
                          " is not a file"};
        }
    }
    if (rendering) {
        outFormat.format = chooseOutputFormat(reader.format().format, o.output, o.format,
                                              outFormat.channels, outFormat.sampleRate, error);
        if (outFormat.format == 0) {
            throw Failure{error};
        }
    }
    if (rendering && !checkNotes(o.notes, reader.format().sampleRate, error)) {
        throw Failure{error, kExitUsage};
    }
    if (!o.midiFile.empty() && !readMidiFile(o.midiFile, midi, error)) {
        throw Failure{error};
    }

    const std::string pluginPath =
        makePlugin || !o.plugin.empty() ? o.plugin : findDefaultPlugin(defaultPlugin, exeDir);
    std::unique_ptr<host::Plugin> plugin = makePlugin ? makePlugin() : loadPlugin(pluginPath);
    const double fileRate = rendering ? reader.format().sampleRate : kListRate;
    const double rate = o.rate > 0.0 ? o.rate : fileRate;
    startPlugin(*plugin, rate, o.blockSize);
    applyOptions(*plugin, o);

    if (o.list) {
        printList(*plugin, pluginPath);
        return kExitDone;
    }
    if (!o.snapshot.empty()) {
        const auto* vst = dynamic_cast<const host::VstPlugin*>(plugin.get());
        if (vst == nullptr) {
            throw Failure{"--snapshot shows only a VST 2.4 plug-in's editor; " + pluginPath +
                          " is " + plugin->formatName()};
        }
        if (!writeEditorSnapshot(vst->instance(), o.snapshot, error)) {
            throw Failure{error};
        }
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

    const auto started = std::chrono::steady_clock::now();
    const RenderResult result =
        render(*plugin, o, reader, writer, outFormat.channels, timeline, onFrames);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!writer.commit(error)) {
        throw Failure{error};
    }
    if (!o.plot.empty() && !plotRender(o, *plugin, timeline, fileRate, error)) {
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
        if (!options.outDir.empty()) {
            return runBatch(options, defaultPlugin, exeDir);
        }
        return runOne(options, defaultPlugin, exeDir);
    } catch (const Failure& f) {
        std::fflush(stdout);
        std::fprintf(stderr, "halvo-render: %s\n", f.message.c_str());
        return f.exitCode;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "halvo-render: internal error: %s\n", e.what());
    }
    return kExitFailed;
}

} // namespace halvo::render
