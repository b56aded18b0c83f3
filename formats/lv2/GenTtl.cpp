// Writes the bundle's Turtle files from the processor itself: names, steps, units, defaults
// and the named factory programs come from the one parameter table, so the bundle cannot drift
// from the plug-in. Run by the build:
//   halvo-lv2-ttl DIR           writes DIR/manifest.ttl, DIR/Halvo.ttl, DIR/presets.ttl
//   halvo-lv2-ttl --controls N  prints lv2apply's -c options that set program N in Mode Classic
//   halvo-lv2-ttl --names       prints the named programs, number and name
//   halvo-lv2-ttl --latency R   prints the latency the plug-in reports at rate R
#include "core/Processor.h"
#include "formats/lv2/Lv2Ports.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace halvo;
using namespace halvo::lv2;

namespace {

std::string number(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", x);
    std::string s = text;
    // Turtle reads a bare integer as xsd:integer; the ports' values are decimals.
    if (s.find_first_of(".eE") == std::string::npos && s != "inf" && s != "-inf") {
        s += ".0";
    }
    return s;
}

std::string literal(const char* text) {
    std::string s = "\"";
    for (const char* c = text; *c != 0; ++c) {
        if (*c == '"' || *c == '\\') {
            s += '\\';
        }
        if (static_cast<unsigned char>(*c) >= 0x20) {
            s += *c;
        }
    }
    return s + "\"";
}

struct Named {
    std::int32_t program;
    std::string name;
};

// The programs with a name of their own, in program order.
std::vector<Named> namedPrograms(Processor& p) {
    std::vector<Named> named;
    for (std::int32_t i = 0; i < Processor::kProgramCount; ++i) {
        const char* name = p.programName(i);
        if (name[0] != 0 && std::strcmp(name, "None") != 0) {
            named.push_back({i, name});
        }
    }
    return named;
}

// The port values that hold the current program exactly.
std::vector<float> programPortValues(Processor& p) {
    std::vector<float> values;
    for (const ControlPort& port : kControlPorts) {
        if (port.param >= 0) {
            values.push_back(exactPortValue(port, p.getParameter(port.param)));
        }
    }
    return values;
}

std::string presetUri(std::int32_t program) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", program + 1); // URIs sort in program order
    return std::string(kPluginUri) + "#program-" + text;
}

const char* kPrefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                        "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                        "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
                        "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                        "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                        "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
                        "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                        "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

std::string manifest(Processor& p) {
    std::ostringstream s;
    s << kPrefixes;
    s << "<" << kPluginUri << ">\n    a lv2:Plugin ;\n    lv2:binary <Halvo.so> ;\n"
      << "    rdfs:seeAlso <Halvo.ttl> .\n\n";
    s << "<" << kUiUri << ">\n    a ui:X11UI ;\n    ui:binary <Halvo.so> ;\n"
      << "    rdfs:seeAlso <Halvo.ttl> .\n";
    for (const Named& n : namedPrograms(p)) {
        s << "\n<" << presetUri(n.program) << ">\n    a pset:Preset ;\n"
          << "    lv2:appliesTo <" << kPluginUri << "> ;\n"
          << "    rdfs:label " << literal(n.name.c_str()) << " ;\n"
          << "    rdfs:seeAlso <presets.ttl> .\n";
    }
    return s.str();
}

void audioPort(std::ostringstream& s, const char* direction, std::uint32_t index,
               const char* symbol, const char* name) {
    s << "        a lv2:" << direction << " , lv2:AudioPort ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol \"" << symbol << "\" ;\n"
      << "        lv2:name \"" << name << "\"\n";
}

void controlPort(std::ostringstream& s, Processor& p, std::uint32_t i) {
    const ControlPort& port = kControlPorts[i];
    const std::uint32_t index = kFirstParamPort + i;
    float def = 1.0f;
    std::string name;
    if (port.param >= 0) {
        def = exactPortValue(port, p.getParameter(port.param));
        name = p.parameterName(port.param);
    } else if (index == kModePort) {
        def = static_cast<float>(static_cast<std::int32_t>(p.mode())); // as the plug-in starts
        name = "Mode";
    } else {
        name = "Enabled";
    }
    s << "        a lv2:InputPort , lv2:ControlPort ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol \"" << port.symbol << "\" ;\n"
      << "        lv2:name " << literal(name.c_str()) << " ;\n"
      << "        lv2:default " << number(def) << " ;\n"
      << "        lv2:minimum " << number(port.min) << " ;\n"
      << "        lv2:maximum " << number(port.max);
    if (port.unit != nullptr) {
        s << " ;\n        units:unit <" << port.unit << ">";
    }
    if (index == kEnabledPort) {
        s << " ;\n        lv2:designation lv2:enabled";
    }
    if (port.scale == Scale::Toggle) {
        s << " ;\n        lv2:portProperty lv2:toggled";
    }
    if (port.scale == Scale::Integer) {
        s << " ;\n        lv2:portProperty lv2:integer";
        // The instance's Mode is a choice among named engines.
        if (index == kModePort) {
            s << " , lv2:enumeration";
            const int count = static_cast<int>(port.max - port.min) + 1;
            for (int k = 0; k < count; ++k) {
                const char* label = k == 0 ? "Classic" : "Precise";
                s << " ;\n        lv2:scalePoint [ rdfs:label " << literal(label) << " ; rdf:value "
                  << number(port.min + k) << " ]";
            }
        }
    }
    if (port.scale == Scale::Decibel) {
        s << " ;\n        pprops:displayPriority 1";
    }
    s << "\n";
}

std::string pluginTtl(Processor& p) {
    std::ostringstream s;
    s << kPrefixes;
    s << "<" << kPluginUri << ">\n"
      << "    a lv2:Plugin , lv2:PitchPlugin ;\n"
      << "    doap:name \"Halvo\" ;\n"
      << "    lv2:project <" << kPluginUri << "#project> ;\n"
      << "    rdfs:comment \"A voice changer: detects the pitch of a voice and moves pitch and "
         "formants independently.\" ;\n"
      << "    lv2:minorVersion 0 ;\n    lv2:microVersion 0 ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable , urid:map ;\n"
      << "    lv2:extensionData state:interface ;\n"
      << "    ui:ui <" << kUiUri << "> ;\n"
      << "    lv2:port [\n";
    audioPort(s, "InputPort", kInLeft, "in_l", "In L");
    s << "    ] , [\n";
    audioPort(s, "InputPort", kInRight, "in_r", "In R");
    s << "    ] , [\n";
    audioPort(s, "OutputPort", kOutLeft, "out_l", "Out L");
    s << "    ] , [\n";
    audioPort(s, "OutputPort", kOutRight, "out_r", "Out R");
    s << "    ] , [\n"
      << "        a lv2:InputPort , atom:AtomPort ;\n"
      << "        atom:bufferType atom:Sequence ;\n"
      << "        atom:supports midi:MidiEvent ;\n"
      << "        lv2:designation lv2:control ;\n"
      << "        lv2:portProperty lv2:connectionOptional ;\n"
      << "        lv2:index " << kMidiIn << " ;\n"
      << "        lv2:symbol \"midi_in\" ;\n"
      << "        lv2:name \"MIDI In\"\n";
    for (std::uint32_t i = 0; i < kControlPortCount; ++i) {
        s << "    ] , [\n";
        controlPort(s, p, i);
    }
    s << "    ] , [\n"
      << "        a lv2:OutputPort , lv2:ControlPort ;\n"
      << "        lv2:index " << kLatencyPort << " ;\n"
      << "        lv2:symbol \"latency\" ;\n"
      << "        lv2:name \"Latency\" ;\n"
      << "        lv2:designation lv2:latency ;\n"
      << "        lv2:minimum 0 ;\n"
      << "        lv2:maximum " << Processor::kMaxSampleRate << " ;\n"
      << "        units:unit units:frame ;\n"
      << "        lv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI\n";
    // What the processor holds now, for the UI; hosts' own control panels leave them out.
    for (std::uint32_t index = kFirstShownPort; index < kPortCount; ++index) {
        const ControlPort& port = kControlPorts[index - kFirstShownPort];
        s << "    ] , [\n"
          << "        a lv2:OutputPort , lv2:ControlPort ;\n"
          << "        lv2:index " << index << " ;\n"
          << "        lv2:symbol \"" << port.symbol << "_now\" ;\n"
          << "        lv2:name "
          << literal((std::string(p.parameterName(port.param)) + " now").c_str()) << " ;\n"
          << "        lv2:minimum " << number(port.min) << " ;\n"
          << "        lv2:maximum " << number(port.max) << " ;\n";
        if (port.unit != nullptr) {
            s << "        units:unit <" << port.unit << "> ;\n";
        }
        s << "        lv2:portProperty pprops:notOnGUI\n";
    }
    s << "    ] .\n\n";
    s << "<" << kPluginUri << "#project>\n"
      << "    a doap:Project ;\n"
      << "    doap:name \"Halvo\" ;\n"
      << "    doap:maintainer [ a foaf:Person ; foaf:name \"mernok\" ] .\n\n";
    s << "<" << kUiUri << ">\n"
      << "    a ui:X11UI ;\n"
      << "    lv2:optionalFeature ui:parent , ui:resize , ui:touch ;\n"
      << "    lv2:extensionData ui:idleInterface .\n";
    return s.str();
}

std::string presetsTtl(Processor& p) {
    std::ostringstream s;
    s << kPrefixes;
    for (const Named& n : namedPrograms(p)) {
        p.setProgram(n.program);
        const std::vector<float> values = programPortValues(p);
        s << "<" << presetUri(n.program) << ">\n    a pset:Preset ;\n"
          << "    lv2:appliesTo <" << kPluginUri << "> ;\n"
          << "    rdfs:label " << literal(n.name.c_str()) << " ;\n    lv2:port ";
        std::size_t k = 0;
        for (const ControlPort& port : kControlPorts) {
            if (port.param < 0) {
                continue;
            }
            s << (k == 0 ? "" : " , ") << "[\n        lv2:symbol \"" << port.symbol
              << "\" ;\n        pset:value " << number(values[k]) << "\n    ]";
            ++k;
        }
        s << " .\n\n";
    }
    return s.str();
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    if (!f) {
        std::fprintf(stderr, "halvo-lv2-ttl: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    ProcessorSetup setup;
    setup.alignment = Alignment::Aligned;
    Processor p(setup);
    if (argc == 3 && std::strcmp(argv[1], "--controls") == 0) {
        const int program = std::atoi(argv[2]);
        if (program < 0 || program >= Processor::kProgramCount) {
            std::fprintf(stderr, "halvo-lv2-ttl: no program %s\n", argv[2]);
            return 2;
        }
        p.setProgram(program);
        const std::vector<float> values = programPortValues(p);
        std::size_t k = 0;
        for (const ControlPort& port : kControlPorts) {
            if (port.param >= 0) {
                std::printf("-c %s %s ", port.symbol, number(values[k++]).c_str());
            }
        }
        std::printf("-c mode 0\n");
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--latency") == 0) {
        p.setSampleRate(std::atof(argv[2]));
        std::printf("%d\n", p.latency());
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--names") == 0) {
        for (const Named& n : namedPrograms(p)) {
            std::printf("%d\t%s\n", n.program, n.name.c_str());
        }
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: halvo-lv2-ttl DIR | --controls PROGRAM | --names | --latency RATE\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The presets walk the programs, so the plug-in's own description is written first.
    const std::string plugin = pluginTtl(p);
    const std::string man = manifest(p);
    const std::string presets = presetsTtl(p);
    return writeFile(dir + "/Halvo.ttl", plugin) && writeFile(dir + "/manifest.ttl", man) &&
                   writeFile(dir + "/presets.ttl", presets)
               ? 0
               : 1;
}
