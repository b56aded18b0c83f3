// A sound file through one halvo::Processor by halvo-render's own run: the program and
// parameters by name, notes and a MIDI file on the time line, the latency taken off the front
// and the tail rendered, the output put in place only when whole. Also the lookups the Python
// module shares with it. Errors are thrown as one-line messages.
#pragma once

#include "RenderOptions.h"
#include "core/Processor.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace halvo::python {

// A file that cannot be read or written (the module raises OSError); every other refusal is a
// std::invalid_argument (ValueError).
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A program by number (0 to 15) or by name (exact, then any case).
void applyProgram(Processor& processor, const std::string& program);
// A host parameter by name (any case), value 0 to 1.
void applyParameter(Processor& processor, const std::string& name, double value);
Mode parseMode(const std::string& text); // "classic" or "precise", any case
// Sets the mode by its name; an empty name keeps the processor's own (Precise in the aligned
// alignment, Classic in the fixed one, which runs nothing else).
void applyMode(Processor& processor, const std::string& mode);
Alignment parseAlignment(const std::string& text); // "aligned" or "fixed", any case
render::SampleFormat parseSampleFormat(const std::string& text);

struct FileRenderRequest {
    std::string input;
    std::string output;
    std::string program; // empty: program 0
    std::vector<std::pair<std::string, double>> params;
    std::string mode; // empty: the processor's own
    Alignment alignment = Alignment::Aligned;
    std::string midiFile;
    std::vector<render::NoteRequest> notes;
    int blockSize = 512;
    int channels = 0; // 0: the input's
    render::SampleFormat format = render::SampleFormat::Same;
    bool align = true; // take the latency off the front
};

struct FileRenderResult {
    std::int64_t frames = 0;
    int sampleRate = 0;
    int channels = 0;
};

FileRenderResult renderFile(const FileRenderRequest& request);

} // namespace halvo::python
