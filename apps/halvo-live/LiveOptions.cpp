// Option parsing: every value is checked here, so that a bad command line fails before the
// state is read or the JACK server is asked for anything. The sound options take halvo-render's
// units and converters.
#include "LiveOptions.h"

#include "RenderOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace halvo::live {

namespace {

using render::kMaxFormantPercent;
using render::kMaxFormantRatio;
using render::kMaxSemitones;
using render::kMinFormantRatio;
using render::parseNumber;
constexpr std::size_t kPortsPerSide = 2;

std::string lower(std::string s) {
    return render::lowerCase(std::move(s));
}

std::string format(double v) {
    return render::formatNumber(v);
}

} // namespace

bool parseOptions(const std::vector<std::string>& args, LiveOptions& o, std::string& error) {
    o = LiveOptions{};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') {
            error = "unexpected argument: " + arg + " (see --help)";
            return false;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        const auto eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }

        // Options without a value.
        const auto flag = [&](bool& target, bool to) {
            if (hasValue) {
                error = name + " takes no value";
                return false;
            }
            target = to;
            return true;
        };
        if (name == "-h" || name == "--help") {
            if (!flag(o.help, true)) {
                return false;
            }
            continue;
        }
        if (name == "--no-gui") {
            if (!flag(o.gui, false)) {
                return false;
            }
            continue;
        }
        if (name == "--connect") {
            if (!flag(o.connectSystem, true)) {
                return false;
            }
            continue;
        }
        if (name == "--robot") {
            bool robot = false;
            if (!flag(robot, true)) {
                return false;
            }
            o.params.push_back({"Robot", 1.0f});
            continue;
        }

        // Options with a value, inline after '=' or as the next argument.
        const bool known = name == "-p" || name == "--program" || name == "--set" ||
                           name == "--pitch" || name == "--formant" || name == "--formant-ratio" ||
                           name == "--mix" || name == "--volume" || name == "--mode" ||
                           name == "--name" || name == "--server" || name == "--input" ||
                           name == "--output" || name == "--midi-input" || name == "--state";
        if (!known) {
            error = "unknown option: " + name + " (see --help)";
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        const std::string given = name + " " + value;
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
        const auto nonEmpty = [&](const char* what) {
            if (value.empty()) {
                error = name + " needs " + what;
                return false;
            }
            return true;
        };

        double x = 0.0;
        if (name == "-p" || name == "--program") {
            if (!nonEmpty("a program name or number")) {
                return false;
            }
            o.program = value;
        } else if (name == "--set") {
            const auto at = value.find('=');
            if (at == std::string::npos || at == 0) {
                error = "--set " + value + ": expected NAME=VALUE";
                return false;
            }
            const std::string v = value.substr(at + 1);
            if (!parseNumber(v, x)) {
                error = "--set " + value + ": " + (v.empty() ? "no value" : "not a number");
                return false;
            }
            if (x < 0.0 || x > 1.0) {
                error = "--set " + value + ": out of range 0..1 (values are normalised)";
                return false;
            }
            o.params.push_back({value.substr(0, at), static_cast<float>(x)});
        } else if (name == "--pitch") {
            if (!number(-kMaxSemitones, kMaxSemitones, " semitones", x)) {
                return false;
            }
            if (x != std::floor(x)) {
                error = given + ": whole semitones only";
                return false;
            }
            o.params.push_back({"Pitch", render::pitchValue(x)});
        } else if (name == "--formant") {
            if (!number(-kMaxFormantPercent, kMaxFormantPercent, " percent", x)) {
                return false;
            }
            o.params.push_back({"Formant", render::formantValue(x)});
        } else if (name == "--formant-ratio") {
            if (!number(kMinFormantRatio, kMaxFormantRatio, "", x)) {
                return false;
            }
            o.params.push_back({"Formant", render::formantRatioValue(x)});
        } else if (name == "--mix") {
            if (!number(0.0, 100.0, " percent", x)) {
                return false;
            }
            o.params.push_back({"Mix", render::mixValue(x)});
        } else if (name == "--volume") {
            if (lower(value) == "-inf") {
                o.params.push_back({"Vol", 0.0f});
                continue;
            }
            const double top = render::maxVolumeDecibels();
            if (!parseNumber(value, x)) {
                error = given + ": not a number of decibels";
                return false;
            }
            if (x > top + 0.005) {
                error = given + ": out of range, at most +" + format(std::round(top * 100) / 100) +
                        " dB";
                return false;
            }
            o.params.push_back({"Vol", std::min(render::volumeValue(x), 1.0f)});
        } else if (name == "--mode") {
            const std::string m = lower(value);
            if (m != "classic" && m != "precise") {
                error = given + ": expected classic or precise";
                return false;
            }
            o.mode = m;
        } else if (name == "--name") {
            if (!nonEmpty("a client name")) {
                return false;
            }
            o.clientName = value;
        } else if (name == "--server") {
            if (!nonEmpty("a server name")) {
                return false;
            }
            o.server = value;
        } else if (name == "--input" || name == "--output") {
            if (!nonEmpty("a port name")) {
                return false;
            }
            auto& list = name == "--input" ? o.inputs : o.outputs;
            if (list.size() == kPortsPerSide) {
                error = given + ": at most two " + name.substr(2) + " ports";
                return false;
            }
            list.push_back(value);
        } else if (name == "--midi-input") {
            if (!nonEmpty("a port name")) {
                return false;
            }
            o.midiInputs.push_back(value);
        } else if (name == "--state") {
            if (!nonEmpty("a file name")) {
                return false;
            }
            o.stateFile = value;
        }
    }
    return true;
}

const char* usageText() {
    return R"(Usage: halvo-live [options]

Changes your voice live: a JACK client with two audio inputs (in_1, in_2), two audio outputs
(out_1, out_2) and a MIDI input (midi_in). A microphone on one input alone is heard on both
sides. It runs at the rate and block size the server gives and follows changes of either.
The editor window opens unless --no-gui is given; closing it ends the program.

On a desktop with PipeWire: pw-jack halvo-live --connect (then pick halvo-live's output as
the microphone of a call or a recorder). With JACK: start jackd, then halvo-live --connect.

Sound (applied over the restored state, in the order given):
  -p, --program NAME|N   a program by its name (first match) or number 0..15
  --set NAME=VALUE       a parameter by its name (Vol, Bal, Mod, BndRng, Mix, Pitch, Formant,
                         Robot), normalised value 0..1 (repeatable)
  --pitch SEMITONES      transpose, whole semitones -12..12
  --formant PERCENT      move the formants, -100..100 (ratio 0.5..2)
  --formant-ratio R      move the formants by a ratio 0.5..2
  --mix PERCENT          share of the changed voice, 0..100
  --robot                hold the voice on one note
  --volume DB            output gain in dB, 0 = unity, at most +7.96, -inf = silence
  --mode classic|precise the engine (kept in the state)

JACK:
  --name NAME            the client's name (default halvo-live)
  --server NAME          the JACK server to join (default: $JACK_DEFAULT_SERVER, else the
                         default server); no server is ever started
  --connect              wire the system's first capture port to the inputs and the outputs
                         to the system's first two playback ports
  --input PORT           connect PORT to in_1, a second --input to in_2
  --output PORT          connect out_1 to PORT, a second --output gets out_2
  --midi-input PORT      connect PORT to midi_in (repeatable)

MIDI: a key held while the voice is voiced moves it to the key's note (pitch bend +-12
semitones); controllers move the parameters through the controller map, kept beside the
state file under its name ending in .ini (live.ini).

State:
  --state FILE           the state restored at start and saved on exit (default
                         $XDG_CONFIG_HOME/halvo/live.state, or ~/.config/halvo/live.state)
  --no-gui               no window
  -h, --help             this text

Latency: the ports report the delay the changed voice has, and the dry share at Mix below
100 % comes out with the voice. Precise (the mode a new state starts in): 40.8 ms at any rate
(1,959 frames at 48 kHz). Classic: 1,800 frames and two periods of a 160 Hz voice (50 ms at
48 kHz, 53 ms at 44.1 kHz, 31 ms at 96 kHz). The server adds its own periods on top.

Ctrl-C, SIGTERM or closing the window save the state and end the program (status 0). A
server that is not running is status 1, a bad command line 2, a server that goes away while
running 3 (the state is saved first); a state that cannot be saved is status 1.
)";
}

} // namespace halvo::live
