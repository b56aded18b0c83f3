// The command line of halvo-live: what the user asked for, checked before anything is opened.
#pragma once

#include <string>
#include <vector>

namespace halvo::live {

// A parameter to set by its name, normalised 0..1, in command-line order.
struct ParamSetting {
    std::string name;
    float value = 0.0f;
};

struct LiveOptions {
    std::string program; // a name or a number; empty: the restored state's
    std::vector<ParamSetting> params;
    std::string mode; // "classic", "precise" or empty
    std::string clientName = "halvo-live";
    std::string server;               // empty: $JACK_DEFAULT_SERVER or the default server
    bool connectSystem = false;       // the system's first capture and playback ports
    std::vector<std::string> inputs;  // ports to feed in_1 and in_2
    std::vector<std::string> outputs; // ports out_1 and out_2 feed
    std::vector<std::string> midiInputs;
    std::string stateFile; // empty: the default in the user's configuration folder
    bool gui = true;
    bool help = false;
};

// Parses the arguments after the program name; false with a one-line reason.
bool parseOptions(const std::vector<std::string>& args, LiveOptions& options, std::string& error);

const char* usageText();

} // namespace halvo::live
