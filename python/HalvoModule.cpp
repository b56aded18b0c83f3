// The Python module halvo: a Processor over NumPy arrays and render_file over sound files. The
// interpreter lock is released while audio is processed, so threads and process pools spread a
// corpus across cores; one instance refuses to be processed from two threads at once.
#include "FileRender.h"
#include "frame/Capacities.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace halvo::python {

namespace {

std::string typeName(const py::handle& value) {
    return py::str(py::type::handle_of(value).attr("__name__"));
}

// pybind11's own conversion errors span several lines; these checks give one.
std::string nameText(const py::handle& name) {
    if (!py::isinstance<py::str>(name)) {
        throw py::type_error("a parameter name is a str, not " + typeName(name));
    }
    return name.cast<std::string>();
}

double numberOf(const std::string& name, const py::handle& value) {
    if (!(py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value) ||
          py::hasattr(value, "__float__"))) {
        throw py::type_error(name + ": a number 0..1, not " + typeName(value));
    }
    return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

void applyParams(Processor& processor, const py::kwargs& params) {
    for (const auto& [key, value] : params) {
        const std::string name = py::str(key);
        applyParameter(processor, name, numberOf(name, value));
    }
}

std::string programText(const py::handle& program) {
    if (py::isinstance<py::bool_>(program) ||
        !(py::isinstance<py::int_>(program) || py::isinstance<py::str>(program))) {
        throw std::invalid_argument("program: a number or a name, not " + typeName(program));
    }
    if (py::isinstance<py::int_>(program)) {
        const long long n = program.cast<long long>();
        if (n < 0 || n >= Processor::kProgramCount) {
            throw std::invalid_argument("program " + std::to_string(n) + " is out of range 0.." +
                                        std::to_string(Processor::kProgramCount - 1));
        }
    }
    return py::str(program);
}

std::string modeText(const py::object& mode) {
    if (mode.is_none()) {
        return "";
    }
    if (!py::isinstance<py::str>(mode)) {
        throw py::type_error("mode: \"classic\" or \"precise\", not " + typeName(mode));
    }
    const std::string text = mode.cast<std::string>();
    parseMode(text); // refuses an unknown name, also an empty one
    return text;
}

const char* modeName(Mode mode) {
    return mode == Mode::Precise ? "precise" : "classic";
}

// One Processor with its own lock-free guard against use from two threads at once.
class PyProcessor {
public:
    PyProcessor(double rate, const py::object& program, const py::object& mode,
                const std::string& alignment, const py::kwargs& params) {
        if (!std::isfinite(rate) || rate < render::kMinSampleRate ||
            rate > render::kMaxSampleRate) {
            throw std::invalid_argument("rate " + py::str(py::float_(rate)).cast<std::string>() +
                                        ": out of range 1000..768000 Hz");
        }
        ProcessorSetup setup;
        setup.alignment = parseAlignment(alignment);
        processor = std::make_unique<Processor>(setup);
        processor->setSampleRate(rate);
        applyMode(*processor, modeText(mode));
        if (!program.is_none()) {
            applyProgram(*processor, programText(program));
        }
        applyParams(*processor, params);
    }

    py::array process(const py::array& samples, const py::object& midi) {
        if (!py::isinstance<py::array_t<float>>(samples) ||
            !samples.dtype().is(py::dtype::of<float>())) {
            throw py::type_error("samples must be a float32 array, not " +
                                 std::string(py::str(samples.dtype())) +
                                 " (convert with samples.astype(numpy.float32))");
        }
        const py::ssize_t dims = samples.ndim();
        if (dims != 1 && dims != 2) {
            throw std::invalid_argument(
                "samples must have the shape (frames,) or (frames, channels), not " +
                std::string(py::str(py::tuple(
                    py::cast(std::vector<py::ssize_t>(samples.shape(), samples.shape() + dims))))));
        }
        const py::ssize_t frames = samples.shape(0);
        const py::ssize_t channels = dims == 1 ? 1 : samples.shape(1);
        if (channels != 1 && channels != 2) {
            throw std::invalid_argument("samples must have 1 or 2 channels, not " +
                                        std::to_string(channels));
        }
        if (frames > std::numeric_limits<std::int32_t>::max()) {
            throw std::invalid_argument("at most 2147483647 frames a call; pass the stream in "
                                        "pieces");
        }
        const std::vector<MidiEvent> events =
            midi.is_none() ? std::vector<MidiEvent>() : midiEvents(midi, frames);
        const py::ssize_t frameStride = samples.strides(0);
        const py::ssize_t channelStride = dims == 2 ? samples.strides(1) : 0;
        const auto* base = static_cast<const char*>(samples.data());

        // The output is planar (one column after the other), so the processor writes into it
        // directly; the input is read in place when each channel's frames are adjacent.
        py::array_t<float, py::array::f_style> out(
            dims == 1 ? std::vector<py::ssize_t>{frames}
                      : std::vector<py::ssize_t>{frames, channels});
        float* outData = out.mutable_data();
        const bool planar = frameStride == static_cast<py::ssize_t>(sizeof(float));
        Busy busy(running);
        {
            py::gil_scoped_release release;
            const auto n = static_cast<size_t>(frames);
            std::vector<float> copy;
            const float* in[2] = {};
            if (planar) {
                in[0] = reinterpret_cast<const float*>(base);
                in[1] = reinterpret_cast<const float*>(base + (channels == 2 ? channelStride : 0));
            } else {
                // Interleaved or strided: one planar copy, processed in place.
                copy.resize(n * static_cast<size_t>(channels));
                for (py::ssize_t c = 0; c < channels; ++c) {
                    float* column = copy.data() + static_cast<size_t>(c) * n;
                    for (size_t i = 0; i < n; ++i) {
                        std::memcpy(column + i,
                                    base + static_cast<py::ssize_t>(i) * frameStride +
                                        c * channelStride,
                                    sizeof(float));
                    }
                }
                in[0] = copy.data();
                in[1] = copy.data() + (channels == 2 ? n : 0);
            }
            std::vector<float> right; // mono: the second output, averaged into the first
            float* outs[2] = {outData, nullptr};
            if (channels == 2) {
                outs[1] = outData + n;
            } else {
                right.resize(n);
                outs[1] = right.data();
            }
            processor->process(in, outs, static_cast<std::int32_t>(frames), events.data(),
                               static_cast<std::int32_t>(events.size()));
            if (channels == 1) {
                for (size_t i = 0; i < n; ++i) {
                    outData[i] = (outData[i] + right[i]) * 0.5f;
                }
            }
        }
        return out;
    }

    void set(const py::object& name, const py::object& value) {
        applyParameter(*processor, nameText(name), numberOf(nameText(name), value));
    }

    float get(const py::object& nameObject) {
        const std::string name = nameText(nameObject);
        const std::int32_t index = processor->paramIndex(name.c_str());
        if (index < 0 || index >= Processor::kParamCount) {
            applyParameter(*processor, name, 0.0); // throws the message that lists the names
        }
        return processor->getParameter(index);
    }

    py::dict params() {
        py::dict values;
        for (int i = 0; i < Processor::kParamCount; ++i) {
            values[processor->parameterName(i)] = processor->getParameter(i);
        }
        return values;
    }

    int program() const { return processor->currentProgram(); }
    void setProgram(const py::object& program) { applyProgram(*processor, programText(program)); }
    std::string programName() const { return processor->programName(processor->currentProgram()); }

    std::string mode() const { return modeName(processor->mode()); }
    void setMode(const std::string& mode) { applyMode(*processor, mode); }

    int latency() const { return processor->latency(); }
    int tail() const { return processor->tailFrames(); }
    int rate() const { return processor->sampleRate(); }

    py::bytes state() {
        const unsigned char* data = nullptr;
        const std::int32_t size = processor->getState(&data, false, true);
        return py::bytes(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    }

    void loadState(const py::buffer& data) {
        const py::buffer_info info = data.request();
        const auto size = info.size * info.itemsize;
        if (size > std::numeric_limits<std::int32_t>::max() ||
            !processor->setState(info.ptr, static_cast<std::int32_t>(size), false, true)) {
            throw std::invalid_argument("not a Halvo state (" + std::to_string(size) + " bytes)");
        }
    }

    void reset() {
        Busy busy(running);
        processor->reset();
    }

private:
    struct Busy {
        explicit Busy(std::atomic<bool>& flag) : flag(flag) {
            if (flag.exchange(true)) {
                throw std::runtime_error("this Processor is processing in another thread; give "
                                         "each thread its own");
            }
        }
        ~Busy() { flag.store(false); }
        std::atomic<bool>& flag;
    };

    // (frame, bytes) pairs, frames inside the call, sorted by frame (stable).
    static std::vector<MidiEvent> midiEvents(const py::object& midi, py::ssize_t frames) {
        std::vector<MidiEvent> list;
        for (const py::handle item : midi) {
            const auto fail = [&](const std::string& why) {
                return std::invalid_argument("midi: " + std::string(py::repr(item)) + " " + why);
            };
            if (!py::isinstance<py::sequence>(item) || py::len(item) != 2) {
                throw fail("is not a (frame, bytes) pair, such as (0, b'\\x90\\x3c\\x64')");
            }
            const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
            MidiEvent e;
            std::vector<int> bytes;
            try {
                e.frame = pair[0].cast<std::int32_t>();
                for (const py::handle b : pair[1]) {
                    bytes.push_back(b.cast<int>());
                }
            } catch (const py::cast_error&) {
                throw fail("is not a (frame, bytes) pair, such as (0, b'\\x90\\x3c\\x64')");
            }
            if (e.frame < 0 || e.frame >= frames) {
                throw fail("falls outside the " + std::to_string(frames) + " frames of the call");
            }
            if (bytes.empty() || bytes.size() > 3 ||
                std::any_of(bytes.begin(), bytes.end(), [](int b) { return b < 0 || b > 255; })) {
                throw fail("needs one to three bytes");
            }
            std::copy(bytes.begin(), bytes.end(), e.bytes);
            list.push_back(e);
        }
        if (list.size() > static_cast<size_t>(kEventQueueSize)) {
            throw std::invalid_argument("midi: at most " + std::to_string(kEventQueueSize) +
                                        " events a call, not " + std::to_string(list.size()));
        }
        std::stable_sort(list.begin(), list.end(),
                         [](const MidiEvent& a, const MidiEvent& b) { return a.frame < b.frame; });
        return list;
    }

    std::unique_ptr<Processor> processor;
    std::atomic<bool> running{false};
};

render::NoteRequest noteOf(const py::handle& note) {
    const auto fail = [&] {
        return std::invalid_argument("a note is (key, start, end) with the key a number 0..127 or "
                                     "a name such as \"C4\", and 0 <= start < end in seconds; "
                                     "not " +
                                     std::string(py::repr(note)));
    };
    if (!py::isinstance<py::sequence>(note) || py::isinstance<py::str>(note) ||
        py::len(note) != 3) {
        throw fail();
    }
    const py::sequence s = py::reinterpret_borrow<py::sequence>(note);
    render::NoteRequest n;
    if (py::isinstance<py::int_>(s[0])) {
        n.key = s[0].cast<int>();
        if (n.key < 0 || n.key > 127) {
            throw fail();
        }
    } else if (!py::isinstance<py::str>(s[0]) ||
               !render::parseKey(s[0].cast<std::string>(), n.key)) {
        throw fail();
    }
    try {
        n.start = s[1].cast<double>();
        n.end = s[2].cast<double>();
    } catch (const py::cast_error&) {
        throw fail();
    }
    if (!(n.start >= 0.0 && n.end > n.start && std::isfinite(n.end))) {
        throw fail();
    }
    return n;
}

py::dict renderFilePy(const std::string& input, const std::string& output,
                      const py::object& program, const py::object& mode,
                      const std::string& alignment, const py::object& notes,
                      const std::optional<std::string>& midi, int blockSize,
                      const std::optional<int>& channels, const std::string& format, bool align,
                      const py::kwargs& params) {
    FileRenderRequest r;
    r.input = input;
    r.output = output;
    if (!program.is_none()) {
        r.program = programText(program);
    }
    for (const auto& [key, value] : params) {
        const std::string name = py::str(key);
        r.params.emplace_back(name, numberOf(name, value));
    }
    r.mode = modeText(mode);
    r.alignment = parseAlignment(alignment);
    if (!notes.is_none()) {
        for (const py::handle note : notes) {
            r.notes.push_back(noteOf(note));
        }
    }
    r.midiFile = midi.value_or("");
    r.blockSize = blockSize;
    r.channels = channels.value_or(0);
    r.format = parseSampleFormat(format);
    r.align = align;
    FileRenderResult result;
    {
        py::gil_scoped_release release;
        result = renderFile(r);
    }
    py::dict answer;
    answer["frames"] = result.frames;
    answer["rate"] = result.sampleRate;
    answer["channels"] = result.channels;
    answer["seconds"] = static_cast<double>(result.frames) / result.sampleRate;
    return answer;
}

} // namespace

} // namespace halvo::python

PYBIND11_MODULE(_halvo, m) {
    using namespace halvo::python;
    m.doc() = "Halvo, the voice changer: a processor over NumPy arrays and sound files.";
    py::register_exception<FileError>(m, "FileError", PyExc_OSError);
    m.attr("FileError").attr("__module__") = "halvo";

    py::list programs;
    {
        halvo::Processor probe;
        for (int i = 0; i < halvo::Processor::kProgramCount; ++i) {
            programs.append(probe.programName(i));
        }
    }
    m.attr("programs") = py::tuple(programs);
    py::list params;
    {
        halvo::Processor probe;
        for (int i = 0; i < halvo::Processor::kParamCount; ++i) {
            params.append(probe.parameterName(i));
        }
    }
    m.attr("parameters") = py::tuple(params);

    py::class_<PyProcessor>(m, "Processor",
                            "Processor(rate, program=None, mode=None, alignment='aligned', "
                            "**params)\n\nOne voice changer at a sample rate. params are host "
                            "parameters by name (Vol, Bal, Mod, BndRng, Mix, Pitch, Formant, "
                            "Robot; any case) with values 0..1, applied after the program. mode is "
                            "'classic' or 'precise'; None keeps the processor's own (precise "
                            "when aligned; the fixed alignment of the VST 2.4 plug-in runs "
                            "classic only).")
        .def(py::init<double, const py::object&, const py::object&, const std::string&,
                      const py::kwargs&>(),
             py::arg("rate"), py::kw_only(), py::arg("program") = py::none(),
             py::arg("mode") = py::none(), py::arg("alignment") = "aligned")
        .def("process", &PyProcessor::process, py::arg("samples"), py::arg("midi") = py::none(),
             "Processes float32 samples of shape (frames,) or (frames, channels) and returns as "
             "many; midi is a list of (frame, bytes) inside the call. The stream continues "
             "across calls.")
        .def("set", &PyProcessor::set, py::arg("name"), py::arg("value"))
        .def("get", &PyProcessor::get, py::arg("name"))
        .def_property_readonly("params", &PyProcessor::params)
        .def_property("program", &PyProcessor::program, &PyProcessor::setProgram)
        .def_property_readonly("program_name", &PyProcessor::programName)
        .def_property("mode", &PyProcessor::mode, &PyProcessor::setMode)
        .def_property_readonly("latency", &PyProcessor::latency)
        .def_property_readonly("tail", &PyProcessor::tail)
        .def_property_readonly("rate", &PyProcessor::rate)
        .def_property_readonly("state", &PyProcessor::state,
                               "The state as bytes: every program with its values, which "
                               "one is current and the mode, as the plug-ins save it.")
        .def("load_state", &PyProcessor::loadState, py::arg("data"))
        .def("reset", &PyProcessor::reset, "Silences every buffer and delay line.");

    m.def("render_file", &renderFilePy, py::arg("input"), py::arg("output"), py::kw_only(),
          py::arg("program") = py::none(), py::arg("mode") = py::none(),
          py::arg("alignment") = "aligned", py::arg("notes") = py::none(),
          py::arg("midi") = py::none(), py::arg("block_size") = 512,
          py::arg("channels") = py::none(), py::arg("format") = "same", py::arg("align") = true,
          "render_file(input, output, program=None, mode=None, alignment='aligned', "
          "notes=None, midi=None, block_size=512, channels=None, format='same', align=True, "
          "**params)\n\nChanges the voice in a sound file as halvo-render does: notes are (key, "
          "start, end) in seconds, midi a Standard MIDI File, params as for Processor. The "
          "output appears only when it is complete. Returns frames, rate, channels, seconds.");
}
