// renderFile is halvo-render's own run of one file, with a Processor of this process in place
// of the plug-in binary; the lookups give the module's messages.
#include "FileRender.h"

#include "ProcessorPlugin.h"
#include "RenderTool.h"
#include "SoundFile.h"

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

void applyMode(Processor& processor, const std::string& text) {
    if (text.empty()) {
        return;
    }
    const Mode mode = parseMode(text);
    if (mode != Mode::Classic && processor.alignment() == Alignment::Fixed) {
        throw std::invalid_argument("mode " + quoted(text) +
                                    ": the fixed alignment (the VST 2.4 plug-in's) runs classic "
                                    "only");
    }
    processor.setMode(mode);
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
    // The program and parameters are checked here, so that they raise ValueError; what the
    // run refuses after this concerns the files.
    {
        ProcessorSetup setup;
        setup.alignment = r.alignment;
        Processor probe(setup);
        applyMode(probe, r.mode);
        if (!r.program.empty()) {
            applyProgram(probe, r.program);
        }
        for (const auto& [name, value] : r.params) {
            applyParameter(probe, name, value);
        }
    }
    RenderOptions o;
    o.input = r.input;
    o.output = r.output;
    o.program = r.program;
    for (const auto& [name, value] : r.params) {
        o.params.push_back({name, static_cast<float>(value), name});
    }
    o.midiFile = r.midiFile;
    o.notes = r.notes;
    o.blockSize = r.blockSize;
    o.channels = r.channels;
    o.format = r.format;
    o.align = r.align;
    o.quiet = true;
    const Alignment alignment = r.alignment;
    const std::string mode = r.mode;
    try {
        runOne(o, "", "", {},
               [alignment, mode] { return std::make_unique<ProcessorPlugin>(alignment, mode); });
    } catch (const RenderFailure& f) {
        if (f.exitCode == kExitUsage) {
            throw std::invalid_argument(f.message);
        }
        throw FileError(f.message);
    }
    SoundFileReader written;
    std::string error;
    if (!written.open(r.output, error)) {
        throw FileError(error);
    }
    return {written.format().frames, written.format().sampleRate, written.format().channels};
}

} // namespace halvo::python
