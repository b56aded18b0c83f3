// renderFile streams a sound file through a Processor in the same blocks, with the same events
// at the same frames and the same latency window as halvo-render drives the plug-in.
#include "FileRender.h"

#include "EventTimeline.h"
#include "MidiFile.h"
#include "SoundFile.h"
#include "host/VstEventList.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace halvo::python {

namespace {

namespace fs = std::filesystem;

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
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
        throw std::invalid_argument("the output " + output +
                                    " is the input file; choose another name");
    }
    if (fs::is_directory(output, ec)) {
        throw FileError("output " + output + " is a folder; give a file name");
    }
    const fs::path parent =
        fs::path(output).has_parent_path() ? fs::path(output).parent_path() : fs::path(".");
    if (!fs::is_directory(parent, ec)) {
        throw FileError("cannot write " + output + ": the folder " + parent.string() +
                        " does not exist");
    }
}

} // namespace

void applyProgram(Processor& processor, const std::string& program) {
    const bool number =
        !program.empty() && program.size() <= 6 &&
        std::all_of(program.begin(), program.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (number) {
        const int n = std::atoi(program.c_str());
        if (n >= Processor::kProgramCount) {
            throw std::invalid_argument("program " + program + " is out of range 0.." +
                                        std::to_string(Processor::kProgramCount - 1));
        }
        processor.setProgram(n);
        return;
    }
    for (const bool exact : {true, false}) {
        for (int i = 0; i < Processor::kProgramCount; ++i) {
            const std::string name = processor.programName(i);
            if (exact ? name == program : lower(name) == lower(program)) {
                processor.setProgram(i);
                return;
            }
        }
    }
    std::string known;
    for (int i = 0; i < Processor::kProgramCount; ++i) {
        const std::string name = quoted(processor.programName(i));
        if (known.find(name) == std::string::npos) {
            known += (known.empty() ? "" : ", ") + name;
        }
    }
    throw std::invalid_argument("unknown program " + quoted(program) + " (Halvo has " + known +
                                ")");
}

void applyParameter(Processor& processor, const std::string& name, double value) {
    const std::int32_t index = processor.paramIndex(name.c_str());
    if (index < 0 || index >= Processor::kParamCount) {
        std::string known;
        for (int i = 0; i < Processor::kParamCount; ++i) {
            known += (known.empty() ? "" : ", ") + std::string(processor.parameterName(i));
        }
        throw std::invalid_argument("Halvo has no parameter named " + quoted(name) + " (it has " +
                                    known + ")");
    }
    if (!(value >= 0.0 && value <= 1.0)) {
        throw std::invalid_argument(std::string(processor.parameterName(index)) + "=" +
                                    std::to_string(value) + ": out of range 0..1");
    }
    processor.setParameter(index, static_cast<float>(value));
}

Mode parseMode(const std::string& text) {
    const std::string l = lower(text);
    if (l == "classic") {
        return Mode::Classic;
    }
    if (l == "precise") {
        return Mode::Precise;
    }
    throw std::invalid_argument("unknown mode " + quoted(text) + " (classic, precise)");
}

Alignment parseAlignment(const std::string& text) {
    const std::string l = lower(text);
    if (l == "aligned") {
        return Alignment::Aligned;
    }
    if (l == "fixed") {
        return Alignment::Fixed;
    }
    throw std::invalid_argument("unknown alignment " + quoted(text) + " (aligned, fixed)");
}

render::SampleFormat parseSampleFormat(const std::string& text) {
    using render::SampleFormat;
    static constexpr std::pair<const char*, SampleFormat> kFormats[] = {
        {"same", SampleFormat::Same},       {"pcm16", SampleFormat::Pcm16},
        {"pcm24", SampleFormat::Pcm24},     {"pcm32", SampleFormat::Pcm32},
        {"float32", SampleFormat::Float32}, {"float64", SampleFormat::Float64},
        {"vorbis", SampleFormat::Vorbis}};
    for (const auto& [name, format] : kFormats) {
        if (lower(text) == name) {
            return format;
        }
    }
    throw std::invalid_argument("unknown format " + quoted(text) +
                                " (same, pcm16, pcm24, pcm32, float32, float64, vorbis)");
}

FileRenderResult renderFile(const FileRenderRequest& r) {
    using namespace render;
    if (r.blockSize < kMinBlockSize || r.blockSize > kMaxBlockSize) {
        throw std::invalid_argument("block size " + std::to_string(r.blockSize) +
                                    ": out of range " + std::to_string(kMinBlockSize) + ".." +
                                    std::to_string(kMaxBlockSize));
    }
    if (r.channels < 0 || r.channels > 2) {
        throw std::invalid_argument("channels " + std::to_string(r.channels) +
                                    ": out of range 1..2");
    }
    std::string error;
    SoundFileReader reader;
    if (!reader.open(r.input, error)) {
        throw FileError(error);
    }
    checkDistinct(r.input, r.output);
    const SoundFormat& in = reader.format();
    SoundFormat outFormat;
    outFormat.channels = r.channels != 0 ? r.channels : in.channels;
    outFormat.sampleRate = in.sampleRate;
    outFormat.format =
        chooseOutputFormat(in.format, r.output, r.format, outFormat.channels, in.sampleRate, error);
    if (outFormat.format == 0) {
        throw std::invalid_argument(error);
    }
    MidiFile midi;
    if (!r.midiFile.empty() && !readMidiFile(r.midiFile, midi, error)) {
        throw FileError(error);
    }

    ProcessorSetup setup;
    setup.alignment = r.alignment;
    Processor processor(setup);
    processor.setSampleRate(in.sampleRate);
    processor.setMaxBlock(r.blockSize);
    processor.setMode(r.mode);
    if (!r.program.empty()) {
        applyProgram(processor, r.program);
    }
    for (const auto& [name, value] : r.params) {
        applyParameter(processor, name, value);
    }
    const std::vector<TimedEvent> timeline =
        buildTimeline(r.midiFile.empty() ? nullptr : &midi, r.notes, in.sampleRate);

    SoundFileWriter writer;
    if (!writer.open(r.output, outFormat, error)) {
        throw FileError(error);
    }

    const int block = r.blockSize;
    const int fileChannels = in.channels;
    const int outChannels = outFormat.channels;
    std::vector<float> fileIn(static_cast<size_t>(block * fileChannels));
    std::vector<float> fileOut(static_cast<size_t>(block * outChannels));
    std::array<std::vector<float>, 2> inputs{std::vector<float>(static_cast<size_t>(block)),
                                             std::vector<float>(static_cast<size_t>(block))};
    std::array<std::vector<float>, 2> outputs = inputs;
    const float* inputPointers[2] = {inputs[0].data(), inputs[1].data()};
    float* outputPointers[2] = {outputs[0].data(), outputs[1].data()};
    host::VstEventList list(kMaxEventsPerBlock);
    std::vector<MidiEvent> events(kMaxEventsPerBlock);
    BlockScheduler scheduler(timeline);
    LatencyWindow window{r.align ? processor.latency() : 0, INT64_MAX / 4};

    std::int64_t position = 0;
    std::int64_t inputFrames = 0;
    std::int64_t buffered = 0;
    bool inputDone = false;
    for (;;) {
        if (!inputDone && buffered < block) {
            const std::int64_t want = block - buffered;
            const std::int64_t got =
                reader.read(fileIn.data() + buffered * fileChannels, want, error);
            if (got < 0) {
                throw FileError(error);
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
            scheduler.next(position, std::min<std::int64_t>(block, left), list);
        const auto n = static_cast<size_t>(frames);
        for (size_t i = 0; i < list.size(); ++i) {
            events[i].frame = list[i].deltaFrames;
            std::memcpy(events[i].bytes, list[i].midiData, 3);
        }

        // Mono feeds both inputs; past the input, silence.
        const auto fromFile = static_cast<size_t>(std::min(frames, buffered));
        for (size_t i = 0; i < fromFile; ++i) {
            const float l = fileIn[i * static_cast<size_t>(fileChannels)];
            inputs[0][i] = l;
            inputs[1][i] = fileChannels == 2 ? fileIn[i * 2 + 1] : l;
        }
        for (auto& channel : inputs) {
            std::fill(channel.begin() + static_cast<std::ptrdiff_t>(fromFile),
                      channel.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
        }
        processor.process(inputPointers, outputPointers, static_cast<std::int32_t>(frames),
                          events.data(), static_cast<std::int32_t>(list.size()));

        const LatencyWindow::Part part = window.keep(position, frames);
        if (part.frames > 0) {
            const float* l = outputPointers[0] + part.offset;
            const float* rr = outputPointers[1] + part.offset;
            for (std::int64_t i = 0; i < part.frames; ++i) {
                if (outChannels == 2) {
                    fileOut[static_cast<size_t>(2 * i)] = l[i];
                    fileOut[static_cast<size_t>(2 * i + 1)] = rr[i];
                } else {
                    fileOut[static_cast<size_t>(i)] = (l[i] + rr[i]) * 0.5f;
                }
            }
            if (!writer.write(fileOut.data(), part.frames, error)) {
                throw FileError(error);
            }
        }
        if (fromFile > 0 && static_cast<std::int64_t>(fromFile) < buffered) {
            std::memmove(fileIn.data(),
                         fileIn.data() + fromFile * static_cast<size_t>(fileChannels),
                         static_cast<size_t>(buffered - static_cast<std::int64_t>(fromFile)) *
                             static_cast<size_t>(fileChannels) * sizeof(float));
        }
        buffered -= static_cast<std::int64_t>(fromFile);
        position += frames;
    }
    if (!writer.commit(error)) {
        throw FileError(error);
    }
    return {inputFrames, in.sampleRate, outChannels};
}

} // namespace halvo::python
