// Option parsing: every value is checked here, so that a bad command line fails before any
// file is opened or the plug-in is loaded.
#include "RenderOptions.h"

#include "core/ParamUnits.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace halvo::render {

namespace {

constexpr double kVolumeScale = halvo::kVolumeScale;
static_assert(kMaxSemitones == halvo::kPitchRangeSemitones);
static_assert(kMaxFormantPercent == halvo::kFormantSpanShown / 2.0);

bool parseInteger(const std::string& text, long& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end == text.c_str() + text.size();
}

// --name=value or --name value; answers the option's name and its value if it has one inline.
struct Split {
    std::string name;
    std::string value;
    bool hasValue = false;
};

Split split(const std::string& arg) {
    Split s;
    const auto eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
        s.name = arg.substr(0, eq);
        s.value = arg.substr(eq + 1);
        s.hasValue = true;
    } else {
        s.name = arg;
    }
    return s;
}

std::string lower(std::string s) {
    return lowerCase(std::move(s));
}

std::string format(double v) {
    return formatNumber(v);
}

} // namespace

bool parseNumber(const std::string& text, double& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string formatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

float pitchValue(double semitones) {
    return static_cast<float>(semitones / kPitchSpanSemitones + kValueCentre);
}

float formantValue(double percent) {
    return static_cast<float>(percent * (1.0 / kFormantSpanShown) + kValueCentre);
}

float formantRatioValue(double ratio) {
    return static_cast<float>((std::log2(ratio) + 1.0) / 2.0);
}

float mixValue(double percent) {
    return static_cast<float>(percent / kMixPercentScale);
}

float volumeValue(double decibels) {
    return static_cast<float>(std::pow(10.0, decibels / 20.0) / kVolumeScale);
}

double maxVolumeDecibels() {
    return 20.0 * std::log10(kVolumeScale);
}

bool parseKey(const std::string& text, int& key) {
    long number = 0;
    if (parseInteger(text, number)) {
        if (number < 0 || number > 127) {
            return false;
        }
        key = static_cast<int>(number);
        return true;
    }
    if (text.size() < 2) {
        return false;
    }
    static constexpr int kSemitoneOfLetter[7] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (letter < 'A' || letter > 'G') {
        return false;
    }
    int semitone = kSemitoneOfLetter[letter - 'A'];
    size_t i = 1;
    if (text[i] == '#' || text[i] == 's') {
        ++semitone;
        ++i;
    } else if (text[i] == 'b') {
        --semitone;
        ++i;
    }
    long octave = 0;
    if (i >= text.size() || !parseInteger(text.substr(i), octave) || octave < -1 || octave > 9) {
        return false;
    }
    const long n = (octave + 1) * 12 + semitone; // C4 = 60
    if (n < 0 || n > 127) {
        return false;
    }
    key = static_cast<int>(n);
    return true;
}

bool parseOptions(const std::vector<std::string>& args, RenderOptions& o, std::string& error) {
    o = RenderOptions{};
    std::vector<std::string> files;
    bool optionsEnded = false;

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const Split s = split(arg);
        const std::string& name = s.name;

        // Options without a value.
        const auto flag = [&](bool& target) {
            if (s.hasValue) {
                error = name + " takes no value";
                return false;
            }
            target = true;
            return true;
        };
        if (name == "-h" || name == "--help") {
            if (!flag(o.help)) {
                return false;
            }
            continue;
        }
        if (name == "-q" || name == "--quiet") {
            if (!flag(o.quiet)) {
                return false;
            }
            continue;
        }
        if (name == "--list") {
            if (!flag(o.list)) {
                return false;
            }
            continue;
        }
        if (name == "--no-align") {
            bool noAlign = false;
            if (!flag(noAlign)) {
                return false;
            }
            o.align = false;
            continue;
        }
        if (name == "--recursive" || name == "--overwrite") {
            if (!flag(name == "--recursive" ? o.recursive : o.overwrite)) {
                return false;
            }
            continue;
        }
        if (name == "--robot") {
            bool robot = false;
            if (!flag(robot)) {
                return false;
            }
            o.params.push_back({"Robot", 1.0f, arg});
            continue;
        }

        // Options with a value, inline after '=' or as the next argument.
        std::string value;
        if (s.hasValue) {
            value = s.value;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            error = name + " needs a value";
            return false;
        }
        const std::string given = name + " " + value;

        // A number within [lo, hi], named in the message with its unit.
        const auto number = [&](double lo, double hi, const char* unit, double& out) {
            if (!parseNumber(value, out)) {
                error = given + ": not a number";
                return false;
            }
            if (out < lo || out > hi) {
                error = given + ": out of range " + format(lo) + ".." + format(hi) + unit;
                return false;
            }
            return true;
        };
        const auto integer = [&](long lo, long hi, int& out) {
            long n = 0;
            if (!parseInteger(value, n)) {
                error = given + ": not a whole number";
                return false;
            }
            if (n < lo || n > hi) {
                error = given + ": out of range " + std::to_string(lo) + ".." + std::to_string(hi);
                return false;
            }
            out = static_cast<int>(n);
            return true;
        };

        double x = 0.0;
        if (name == "-p" || name == "--program") {
            if (value.empty()) {
                error = name + " needs a program name or number";
                return false;
            }
            o.program = value;
        } else if (name == "--set") {
            const auto eq = value.find('=');
            if (eq == std::string::npos || eq == 0) {
                error = "--set " + value + ": expected NAME=VALUE";
                return false;
            }
            const std::string param = value.substr(0, eq);
            const std::string v = value.substr(eq + 1);
            if (!parseNumber(v, x)) {
                error = "--set " + value + ": " + (v.empty() ? "no value" : "not a number");
                return false;
            }
            if (x < 0.0 || x > 1.0) {
                error = "--set " + value + ": out of range 0..1 (values are normalised)";
                return false;
            }
            o.params.push_back({param, static_cast<float>(x), "--set " + value});
        } else if (name == "--pitch") {
            if (!number(-kMaxSemitones, kMaxSemitones, " semitones", x)) {
                return false;
            }
            if (x != std::floor(x)) {
                error = given + ": whole semitones only";
                return false;
            }
            o.params.push_back({"Pitch", pitchValue(x), given});
        } else if (name == "--mode") {
            const std::string m = lower(value);
            if (m != "classic" && m != "precise") {
                error = given + ": expected classic or precise";
                return false;
            }
            o.mode = m;
        } else if (name == "--formant") {
            if (!number(-kMaxFormantPercent, kMaxFormantPercent, " percent", x)) {
                return false;
            }
            o.params.push_back({"Formant", formantValue(x), given});
        } else if (name == "--formant-ratio") {
            if (!number(kMinFormantRatio, kMaxFormantRatio, "", x)) {
                return false;
            }
            o.params.push_back({"Formant", formantRatioValue(x), given});
        } else if (name == "--mix") {
            if (!number(0.0, 100.0, " percent", x)) {
                return false;
            }
            o.params.push_back({"Mix", mixValue(x), given});
        } else if (name == "--volume") {
            if (lower(value) == "-inf") {
                o.params.push_back({"Vol", 0.0f, given});
                continue;
            }
            const double top = maxVolumeDecibels();
            if (!parseNumber(value, x)) {
                error = given + ": not a number of decibels";
                return false;
            }
            // The top of the range is +7.96 dB when printed; accept what rounds to it.
            if (x > top + 0.005) {
                error = given + ": out of range, at most +" + format(std::round(top * 100) / 100) +
                        " dB";
                return false;
            }
            o.params.push_back({"Vol", std::min(volumeValue(x), 1.0f), given});
        } else if (name == "--midi") {
            o.midiFile = value;
        } else if (name == "--note") {
            // KEY@START-END
            const auto at = value.find('@');
            const auto dash = at == std::string::npos ? at : value.find('-', at + 1);
            NoteRequest note;
            double start = 0.0;
            double end = 0.0;
            if (at == std::string::npos || dash == std::string::npos ||
                !parseKey(value.substr(0, at), note.key) ||
                !parseNumber(value.substr(at + 1, dash - at - 1), start) ||
                !parseNumber(value.substr(dash + 1), end)) {
                error = given + ": expected KEY@START-END, a key (0..127 or a name like C4) "
                                "and seconds";
                return false;
            }
            if (start < 0.0 || end <= start) {
                error = given + ": the note must start at 0 s or later and end after it starts";
                return false;
            }
            if (end > kMaxNoteSeconds) {
                error = given + ": out of range, times are 0.." + format(kMaxNoteSeconds) + " s";
                return false;
            }
            note.start = start;
            note.end = end;
            o.notes.push_back(note);
        } else if (name == "--block") {
            if (!integer(kMinBlockSize, kMaxBlockSize, o.blockSize)) {
                return false;
            }
        } else if (name == "--rate") {
            if (!number(kMinSampleRate, kMaxSampleRate, " Hz", o.rate)) {
                return false;
            }
        } else if (name == "--channels") {
            if (!integer(1, 2, o.channels)) {
                return false;
            }
        } else if (name == "--format") {
            static const std::pair<const char*, SampleFormat> kFormats[] = {
                {"same", SampleFormat::Same},       {"pcm16", SampleFormat::Pcm16},
                {"pcm24", SampleFormat::Pcm24},     {"pcm32", SampleFormat::Pcm32},
                {"float32", SampleFormat::Float32}, {"float64", SampleFormat::Float64},
                {"vorbis", SampleFormat::Vorbis}};
            bool found = false;
            for (const auto& [text, f] : kFormats) {
                if (lower(value) == text) {
                    o.format = f;
                    found = true;
                }
            }
            if (!found) {
                error = given + ": unknown format (same, pcm16, pcm24, pcm32, float32, "
                                "float64, vorbis)";
                return false;
            }
        } else if (name == "--plugin") {
            o.plugin = value;
        } else if (name == "--snapshot") {
            o.snapshot = value;
        } else if (name == "--plot") {
            o.plot = value;
        } else if (name == "--out-dir") {
            o.outDir = value;
        } else if (name == "--jobs") {
            if (!integer(1, kMaxJobs, o.jobs)) {
                return false;
            }
        } else {
            error = "unknown option " + name + " (see --help)";
            return false;
        }
        if (value.empty() && (name == "--midi" || name == "--plugin" || name == "--snapshot" ||
                              name == "--plot" || name == "--out-dir")) {
            error = name + " needs a file name";
            return false;
        }
    }

    if (o.help) {
        return true;
    }
    if (o.list) {
        if (!files.empty()) {
            error = "--list takes no files";
            return false;
        }
        return true;
    }
    if (!o.plot.empty()) {
        std::string ext = o.plot.size() >= 4 ? lower(o.plot.substr(o.plot.size() - 4)) : "";
        const bool beside = o.plot == "png" || o.plot == "svg";
        if (!beside && ext != ".png" && ext != ".svg") {
            error = "--plot " + o.plot +
                    ": a picture FILE.png or FILE.svg, or png or svg for "
                    "one beside each output";
            return false;
        }
        if (!beside && !o.outDir.empty()) {
            error = "--plot " + o.plot +
                    ": with --out-dir, give png or svg (a picture beside "
                    "each output)";
            return false;
        }
    }
    if (!o.outDir.empty()) {
        if (!o.snapshot.empty()) {
            error = "--snapshot takes no --out-dir";
            return false;
        }
        if (files.empty()) {
            error = "--out-dir " + o.outDir + ": expected input files or folders (see --help)";
            return false;
        }
        o.inputs = files;
        return true;
    }
    for (const auto& [set, option] :
         {std::pair{o.recursive, "--recursive"}, std::pair{o.overwrite, "--overwrite"},
          std::pair{o.jobs != 0, "--jobs"}}) {
        if (set) {
            error = std::string(option) + " renders many files: it needs --out-dir DIR";
            return false;
        }
    }
    if (files.empty() && !o.snapshot.empty()) {
        return true; // only the editor's picture
    }
    if (files.size() != 2) {
        error = files.size() < 2 ? "expected an input and an output file (see --help)"
                                 : "too many files: " + files[2] + " (see --help)";
        return false;
    }
    o.input = files[0];
    o.output = files[1];
    if (o.input.empty() || o.output.empty()) {
        error = "empty file name";
        return false;
    }
    return true;
}

const char* usageText() {
    return R"(Usage: halvo-render [options] INPUT OUTPUT
       halvo-render [options] --out-dir DIR INPUT...
       halvo-render --list [--plugin PATH] [--program P] [--set NAME=VALUE]...

Runs INPUT (WAV, AIFF, FLAC or Ogg, mono or stereo, any rate) through the Halvo plug-in and
writes OUTPUT, lined up with the input by the latency the loaded build reports (the VST 2.4
build reports 675 samples at every rate, as its hosts have always read it; the other formats
report the changed voice's real delay) and running on until the changed voice has ended (at
most 2 s past the input). The output's container follows OUTPUT's extension (.wav .aiff .flac
.ogg); channels, rate and sample format follow the input unless asked.

In the second form every INPUT (a file, or a folder of sound files) is rendered into DIR
under its path relative to the folder it was found in, each with its own instance of the
plug-in, several at once; a file that fails is reported and the others go on.

Sound:
  -p, --program NAME|N   a program by its name (first match) or number, as --list shows them
  --set NAME=VALUE       a parameter by its name, normalised value 0..1 (repeatable)
  --pitch SEMITONES      transpose, whole semitones -12..12
  --formant PERCENT      move the formants, -100..100 (ratio 0.5..2)
  --formant-ratio R      move the formants by a ratio 0.5..2
  --mix PERCENT          share of the changed voice, 0..100
  --robot                hold the voice on one note
  --mode classic|precise the engine, where the plug-in offers Mode (a VST 2.4 build is
                         always Classic: precise there is a bad command line, status 2)
  --volume DB            output gain in dB, 0 = unity, at most +7.96, -inf = silence
  Options are applied after the program, in the order given.

MIDI:
  --midi FILE            a Standard MIDI File (type 0 or 1): notes, pitch bend, controllers,
                         timed to the sample against the input
  --note KEY@START-END   hold KEY (0..127 or a name like C4, A#3, Eb5) from START to END
                         seconds (repeatable)

Output:
  --format F             same (default), pcm16, pcm24, pcm32, float32, float64, vorbis
  --channels 1|2         output channels (default: the input's)
  --no-align             keep the plug-in's raw stream, late by the latency it reports
  --snapshot FILE.png    write the editor window after the options are applied (it is
                         shown in an X11 window: needs a display, or xvfb-run)
  --plot FILE.png|.svg   draw the input's and the output's pitch over time, as the voice
                         changer's tracker hears them, with the pitch the settings ask for;
                         png or svg alone: a picture beside each output (out.wav -> out.png)
  -q, --quiet            no progress bar and no summary line

Many files (--out-dir DIR):
  --recursive            look for sound files in the folders' folders too
  --jobs N               render N files at once, 1..256 (default: one per core)
  --overwrite            replace outputs that exist (else they are kept and counted)

Testing:
  --plugin PATH          another build or effect, its format from the path: a VST 2.4
                         binary (.so, .dll), a VST 3 bundle (.vst3), a CLAP module
                         (.clap), an LV2 bundle (.lv2) or an LV2 plug-in URI
                         (urn:mernok:halvo)
  --block N              frames per process call, 1..16384 (default 512)
  --rate HZ              the sample rate told to the plug-in (the audio is not resampled)
  --list                 print the plug-in's programs and parameters and exit
  -h, --help             this text

Exit status: 0 done, 1 the work failed (the output is not written; with --out-dir, any
file failed), 2 a bad command line.
)";
}

} // namespace halvo::render
