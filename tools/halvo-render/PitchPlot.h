// A picture of what a render did to the pitch: the voice changer's own tracker run over the
// input and over the output, its voiced estimates over time, and the pitch the settings ask
// for, drawn with cairo as PNG or SVG.
#pragma once

#include "EventTimeline.h"
#include "RenderOptions.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace halvo::host {
class Plugin;
}

namespace halvo::render {

// The tracker's voiced estimates of a mono signal, one every millisecond, as fractional MIDI
// notes; unvoiced estimates are left out. Classic's tracker (PitchDetector) or Precise's
// (PreciseTracker), each set up as its voice changer sets it.
struct PitchTrack {
    std::vector<float> seconds;
    std::vector<float> notes;
    double length = 0.0; // seconds of sound tracked
};

enum class PitchTracker { Classic, Precise };

PitchTrack trackPitch(const float* mono, std::int64_t frames, int sampleRate,
                      PitchTracker tracker = PitchTracker::Classic);

// Reads a sound file whole and tracks its mono sum; false with a reason when it cannot be read.
bool trackPitchOfFile(const std::string& path, PitchTrack& track, std::string& error,
                      PitchTracker tracker = PitchTracker::Classic);

// What the settings ask of the voice: a transposition, the robot's monotone, held keys.
struct PitchIntent {
    double semitones = 0.0;
    bool robot = false;
    const std::vector<TimedEvent>* timeline = nullptr; // note on/off in frames at rate
    double rate = 0.0;

    bool setsPitch() const;
};

// The intended pitch at each of the input's voiced estimates (NaN where none is intended).
std::vector<float> intendedPitch(const PitchTrack& input, const PitchIntent& intent);

struct PitchPlot {
    std::string title;
    std::string subtitle;
    PitchTrack input;
    PitchTrack output;
    std::vector<float> intended; // beside input's estimates; empty when the settings set none
    double duration = 0.0;       // seconds of the time axis
};

// The time axis's ticks for a plot this many seconds long (at least kShortestAxis): each
// tick's time and its label, distinct at any length.
constexpr double kShortestAxis = 0.1;
std::vector<std::pair<double, std::string>> timeTicks(double seconds);

// Writes a PNG or an SVG, chosen by the path's extension (.png, .svg).
bool writePitchPlot(const std::string& path, const PitchPlot& plot, std::string& error);

// The plot's path for an output: a path ending .png or .svg as given, the bare word png or svg
// for a picture beside the output (out.wav -> out.png).
std::string plotPathFor(const std::string& plotOption, const std::string& outputPath);

// The picture of a finished render (--plot): the input and output files tracked by the engine
// the plug-in's Mode parameter names (Classic without one), the intent read from its Pitch and
// Robot parameters and the MIDI time line.
bool plotRender(const RenderOptions& options, host::Plugin& plugin,
                const std::vector<TimedEvent>& timeline, double rate, std::string& error);

} // namespace halvo::render
