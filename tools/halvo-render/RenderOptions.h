// The command line of halvo-render: what the user asked for, checked and converted to the
// plug-in's normalised parameter values. Parsing touches no file and no plug-in.
#pragma once

#include <string>
#include <vector>

namespace halvo::render {

// A parameter to set by the name the plug-in reports, in command-line order.
struct ParamRequest {
    std::string name;
    float value = 0.0f; // normalised 0..1
    std::string option; // the option as given, for messages
};

// A key held from start to end, in seconds of the input.
struct NoteRequest {
    int key = 60;
    double start = 0.0;
    double end = 0.0;
};

enum class SampleFormat { Same, Pcm16, Pcm24, Pcm32, Float32, Float64, Vorbis };

struct RenderOptions {
    std::string input;
    std::string output;
    std::string plugin;  // empty: the Halvo.so built beside the tool
    std::string program; // a name or a number; empty: the plug-in's own start-up program
    std::string mode;    // "classic" or "precise"; empty: the plug-in's own
    std::vector<ParamRequest> params;
    std::string midiFile;
    std::vector<NoteRequest> notes;
    std::string snapshot;
    int blockSize = 512;
    double rate = 0.0; // the rate told to the plug-in; 0: the input's
    int channels = 0;  // output channels; 0: the input's
    SampleFormat format = SampleFormat::Same;
    bool align = true;
    std::string plot; // FILE.png or FILE.svg, or png or svg for a picture beside each output
    // The batch form: every input (files and folders) into outDir, on jobs threads (0: all).
    std::string outDir;
    std::vector<std::string> inputs;
    bool recursive = false;
    bool overwrite = false;
    int jobs = 0;
    bool quiet = false;
    bool list = false;
    bool help = false;
};

// The limits the tool accepts.
constexpr int kMinBlockSize = 1;
constexpr int kMaxBlockSize = 16384;
constexpr double kMinSampleRate = 1000.0;
constexpr double kMaxSampleRate = 768000.0;
constexpr int kDefaultNoteVelocity = 100;
constexpr int kMaxJobs = 256;
constexpr double kMaxNoteSeconds = 1e9; // note times beyond this are refused

// The ranges of the sound options, in the users' units.
constexpr double kMaxSemitones = 12.0;
constexpr double kMaxFormantPercent = 100.0;
constexpr double kMinFormantRatio = 0.5;
constexpr double kMaxFormantRatio = 2.0;

// A whole text as a finite number (no blanks before it, nothing after it); false when it is none.
bool parseNumber(const std::string& text, double& value);
std::string lowerCase(std::string text);
std::string formatNumber(double value); // as printf's %g

// Converts the users' units into the plug-in's normalised values (Halvo's parameter scales).
float pitchValue(double semitones);    // -12..12 -> 0..1, 1/24 per semitone
float formantValue(double percent);    // -100..100 -> 0..1
float formantRatioValue(double ratio); // 0.5..2 -> 0..1, log2 scale
float mixValue(double percent);        // 0..100 -> 0..1
float volumeValue(double decibels);    // output gain in dB, 0 dB = unity -> Vol
double maxVolumeDecibels();            // the gain of Vol = 1

// A MIDI key as a number (0..127) or a name: C4 = 60, A4 = 69, with # or b, octaves -1..9.
bool parseKey(const std::string& text, int& key);

// Parses the arguments after the program name. Answers false with a one-line reason.
bool parseOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error);

const char* usageText();

} // namespace halvo::render
