// The pitch picture: tracking with the voice changer's detector and its settings, the intended
// pitch, and the drawing (axes in notes on the left and Hz on the right, seconds below).
#include "PitchPlot.h"

#include "OutputFile.h"
#include "SoundFile.h"
#include "core/ParamUnits.h"
#include "engine/MoPreciseVoice.h"
#include "engine/MoVoiceChanger.h"
#include "engine/PitchDetector.h"
#include "engine/PreciseTracker.h"
#include "host/Plugin.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <unistd.h>

namespace halvo::render {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kReadFrames = 4096;
constexpr float kNoPitch = std::numeric_limits<float>::quiet_NaN();
constexpr float kLineBreakSeconds = 0.004f; // estimates further apart are not joined
constexpr float kLineBreakNotes = 1.5f;     // nor are jumps wider than this

// The picture's layout, in pixels (an SVG's points).
constexpr double kWidth = 1100.0;
constexpr double kHeight = 590.0;
constexpr double kLeft = 78.0;
constexpr double kRight = 1030.0;
constexpr double kTop = 96.0;
constexpr double kBottom = 530.0;
constexpr double kMinNoteSpan = 12.0;
constexpr double kNotePadding = 2.0;
constexpr float kSteadySeconds = 0.05f; // the shortest stretch the note range is made to hold
constexpr const char* kFont = "Liberation Sans";

struct Colour {
    double r, g, b;
};
constexpr Colour kInputColour{0.12, 0.40, 0.75};
constexpr Colour kOutputColour{0.90, 0.45, 0.05};
constexpr Colour kIntendedColour{0.15, 0.60, 0.25};
constexpr Colour kInk{0.15, 0.15, 0.15};
constexpr Colour kGrid{0.88, 0.88, 0.88};

// Streams samples into a tracker set up as its voice changer sets it, and reads an estimate
// every millisecond as the voice changer does.
class Tracker {
public:
    Tracker(int sampleRate, PitchTracker kind) : rate(sampleRate) {
        period = static_cast<float>(sampleRate) * MoVoiceChanger::kEstimateSeconds;
        if (kind == PitchTracker::Precise) {
            precise = std::make_unique<PreciseTracker>();
            precise->setSampleRate(sampleRate);
            return;
        }
        detector = std::make_unique<PitchDetector>();
        detector->referencePitch = MoVoiceChanger::kReferencePitch;
        detector->setSampleRate(sampleRate);
        detector->responsiveness = MoVoiceChanger::kResponsiveness;
        detector->setTimeConstant(MoVoiceChanger::kTimeConstant);
    }

    void push(const float* mono, std::int64_t frames) {
        if (precise) {
            pushPrecise(mono, frames);
            return;
        }
        std::int64_t k = 0;
        while (k < frames) {
            const std::int64_t first = k;
            bool due = false;
            while (k < frames && !due && k - first < PitchDetector::kRunFrames) {
                ++k;
                phase += 1.0f;
                if (phase >= period) {
                    phase -= period;
                    due = true;
                }
            }
            detector->pushBlock(mono + first, static_cast<std::int32_t>(k - first));
            position += k - first;
            track.length = static_cast<double>(position) / rate;
            if (due) {
                std::int32_t voiced = 0;
                const float note = detector->estimate(voiced);
                if (voiced != 0 && note > 0.0f) {
                    track.seconds.push_back(static_cast<float>(position) /
                                            static_cast<float>(rate));
                    track.notes.push_back(note);
                }
            }
        }
    }

    PitchTrack track;

private:
    // Precise's estimates carry the time they belong to, the centre of what they analysed, and
    // are read as its shifter reads them: the median of those about a time, once the later
    // half of them has come.
    void pushPrecise(const float* mono, std::int64_t frames) {
        for (std::int64_t k = 0; k < frames; ++k) {
            precise->push(mono[k]);
            ++position;
            phase += 1.0f;
            if (phase >= period) {
                phase -= period;
                pending.push_back(precise->estimate().centre);
                while (pending.size() > PreciseTracker::kMedianSpan / 2) {
                    readPrecise();
                }
            }
        }
        track.length = static_cast<double>(position) / rate;
    }

    void readPrecise() {
        const double time = pending.front();
        pending.pop_front();
        const PreciseTracker::Estimate e = precise->at(time);
        if (e.voiced != 0 && e.period > 0.0f) {
            const double hz = rate / static_cast<double>(e.period);
            track.seconds.push_back(static_cast<float>(time / rate));
            track.notes.push_back(
                static_cast<float>(69.0 + 12.0 * std::log2(hz / MoPreciseVoice::kReferencePitch)));
        }
    }

public:
    // The last estimates, read with what there is.
    void finish() {
        while (precise && !pending.empty()) {
            readPrecise();
        }
    }

private:
    std::deque<double> pending;
    std::unique_ptr<PitchDetector> detector;
    std::unique_ptr<PreciseTracker> precise;
    int rate;
    float period = 0.0f;
    float phase = 0.0f;
    std::int64_t position = 0;
};

std::string noteName(int note) {
    static const char* kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const int octave = note / 12 - 1;
    return std::string(kNames[((note % 12) + 12) % 12]) + std::to_string(octave);
}

double hzOf(double note) {
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

void setColour(cairo_t* cr, const Colour& c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Text placed by an anchor: ax, ay of 0, 0.5 or 1 put the left/centre/right and top/middle/
// bottom of its extents at x, y.
void text(cairo_t* cr, const std::string& s, double x, double y, double ax, double ay, double size,
          bool bold = false) {
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - e.x_bearing - ax * e.width, y - e.y_bearing - ay * e.height);
    cairo_show_text(cr, s.c_str());
}

double niceStep(double span, int wanted) {
    const double raw = span / wanted;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (raw <= m * magnitude) {
            return m * magnitude;
        }
    }
    return 10.0 * magnitude;
}

struct Axes {
    double t0, t1, n0, n1;
    double x(double t) const { return kLeft + (t - t0) / (t1 - t0) * (kRight - kLeft); }
    double y(double n) const { return kBottom - (n - n0) / (n1 - n0) * (kBottom - kTop); }
};

void drawTrack(cairo_t* cr, const Axes& a, const std::vector<float>& t, const std::vector<float>& n,
               const Colour& colour, double width, bool dashed) {
    setColour(cr, colour, dashed ? 0.9 : 0.95);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    if (dashed) {
        const double dash[] = {7.0, 4.0};
        cairo_set_dash(cr, dash, 2, 0.0);
    }
    bool open = false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (std::isnan(n[i])) {
            open = false;
            continue;
        }
        const bool join = open && t[i] - t[i - 1] <= kLineBreakSeconds &&
                          std::abs(n[i] - n[i - 1]) <= kLineBreakNotes;
        if (join) {
            cairo_line_to(cr, a.x(t[i]), a.y(n[i]));
        } else {
            // A lone estimate shows as a dot.
            cairo_move_to(cr, a.x(t[i]), a.y(n[i]));
            cairo_line_to(cr, a.x(t[i]), a.y(n[i]));
        }
        open = true;
    }
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0.0);
}

void draw(cairo_t* cr, const PitchPlot& plot) {
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_paint(cr);

    // The note range of the steady stretches (runs of joined estimates of at least 50 ms): a
    // tracker's brief strays on consonants fall outside and are cut off.
    double lo = std::numeric_limits<double>::max();
    double hi = std::numeric_limits<double>::lowest();
    const auto steady = [&](const std::vector<float>& t, const std::vector<float>& n) {
        size_t first = 0;
        for (size_t i = 1; i <= t.size(); ++i) {
            const bool joined = i < t.size() && !std::isnan(n[i]) && !std::isnan(n[i - 1]) &&
                                t[i] - t[i - 1] <= kLineBreakSeconds &&
                                std::abs(n[i] - n[i - 1]) <= kLineBreakNotes;
            if (joined) {
                continue;
            }
            if (t[i - 1] - t[first] >= kSteadySeconds) {
                for (size_t k = first; k < i; ++k) {
                    lo = std::min(lo, static_cast<double>(n[k]));
                    hi = std::max(hi, static_cast<double>(n[k]));
                }
            }
            first = i;
        }
    };
    steady(plot.input.seconds, plot.input.notes);
    steady(plot.output.seconds, plot.output.notes);
    if (!plot.intended.empty()) {
        steady(plot.input.seconds, plot.intended);
    }
    if (lo > hi) {
        lo = 48.0;
        hi = 72.0;
    }
    lo = std::floor(lo - kNotePadding);
    hi = std::ceil(hi + kNotePadding);
    if (hi - lo < kMinNoteSpan) {
        const double middle = std::round((lo + hi) / 2.0);
        lo = middle - kMinNoteSpan / 2.0;
        hi = middle + kMinNoteSpan / 2.0;
    }
    const Axes a{0.0, std::max(plot.duration, kShortestAxis), lo, hi};

    // Grid and axes: a line per semitone, labels every few, the Cs darker.
    const int span = static_cast<int>(hi - lo);
    int every = 1;
    for (const int step : {1, 2, 3, 4, 6, 12, 24}) {
        every = step;
        if (span / step <= 16) {
            break;
        }
    }
    cairo_set_line_width(cr, 1.0);
    for (int n = static_cast<int>(lo); n <= static_cast<int>(hi); ++n) {
        const double y = std::round(a.y(n)) + 0.5;
        setColour(cr, n % 12 == 0 ? Colour{0.75, 0.75, 0.75} : kGrid);
        cairo_move_to(cr, kLeft, y);
        cairo_line_to(cr, kRight, y);
        cairo_stroke(cr);
        if (n % every == 0 || n % 12 == 0) {
            setColour(cr, kInk);
            text(cr, noteName(n), kLeft - 8, y, 1.0, 0.5, 12.0, n % 12 == 0);
            char hz[32];
            std::snprintf(hz, sizeof hz, "%.0f", hzOf(n));
            text(cr, hz, kRight + 8, y, 0.0, 0.5, 12.0);
        }
    }
    for (const auto& [t, label] : timeTicks(a.t1)) {
        const double x = std::round(a.x(t)) + 0.5;
        setColour(cr, kGrid);
        cairo_move_to(cr, x, kTop);
        cairo_line_to(cr, x, kBottom);
        cairo_stroke(cr);
        setColour(cr, kInk);
        text(cr, label, x, kBottom + 8, 0.5, 0.0, 12.0);
    }
    setColour(cr, kInk);
    cairo_set_line_width(cr, 1.2);
    cairo_rectangle(cr, kLeft, kTop, kRight - kLeft, kBottom - kTop);
    cairo_stroke(cr);
    text(cr, "time (s)", (kLeft + kRight) / 2, kBottom + 30, 0.5, 0.0, 14.0);
    cairo_save(cr);
    cairo_translate(cr, 20, (kTop + kBottom) / 2);
    cairo_rotate(cr, -M_PI / 2);
    text(cr, "pitch (note)", 0, 0, 0.5, 0.5, 14.0);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, kWidth - 18, (kTop + kBottom) / 2);
    cairo_rotate(cr, M_PI / 2);
    text(cr, "frequency (Hz)", 0, 0, 0.5, 0.5, 14.0);
    cairo_restore(cr);
    text(cr, plot.title, kWidth / 2, 14, 0.5, 0.0, 18.0, true);
    text(cr, plot.subtitle, kWidth / 2, 42, 0.5, 0.0, 13.0);

    // The tracks, clipped to the plot area.
    cairo_save(cr);
    cairo_rectangle(cr, kLeft, kTop, kRight - kLeft, kBottom - kTop);
    cairo_clip(cr);
    if (!plot.intended.empty()) {
        drawTrack(cr, a, plot.input.seconds, plot.intended, kIntendedColour, 2.0, true);
    }
    drawTrack(cr, a, plot.input.seconds, plot.input.notes, kInputColour, 2.4, false);
    drawTrack(cr, a, plot.output.seconds, plot.output.notes, kOutputColour, 2.4, false);
    cairo_restore(cr);

    // The legend, one row between the title and the plot.
    struct Entry {
        std::string label;
        Colour colour;
        bool dashed;
    };
    std::vector<Entry> entries = {
        {plot.input.notes.empty() ? "input (no voiced frames)" : "input", kInputColour, false},
        {plot.output.notes.empty() ? "output (no voiced frames)" : "output", kOutputColour, false}};
    if (!plot.intended.empty()) {
        entries.push_back({"intended by the settings", kIntendedColour, true});
    }
    constexpr double kSwatch = 32.0;
    constexpr double kGap = 28.0;
    cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13.0);
    double rowWidth = 0.0;
    for (const Entry& e : entries) {
        cairo_text_extents_t extents;
        cairo_text_extents(cr, e.label.c_str(), &extents);
        rowWidth += kSwatch + 8.0 + extents.x_advance + kGap;
    }
    double x = (kLeft + kRight - (rowWidth - kGap)) / 2.0;
    const double y = kTop - 20.0;
    for (const Entry& e : entries) {
        setColour(cr, e.colour);
        cairo_set_line_width(cr, e.dashed ? 2.0 : 2.6);
        if (e.dashed) {
            const double dash[] = {7.0, 4.0};
            cairo_set_dash(cr, dash, 2, 0.0);
        }
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x + kSwatch, y);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0.0);
        setColour(cr, kInk);
        text(cr, e.label, x + kSwatch + 8.0, y, 0.0, 0.5, 13.0);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, e.label.c_str(), &extents);
        x += kSwatch + 8.0 + extents.x_advance + kGap;
    }
}

} // namespace

std::vector<std::pair<double, std::string>> timeTicks(double seconds) {
    const double span = std::max(seconds, kShortestAxis);
    const double step = niceStep(span, 10);
    // As many decimals as the step needs: 0.01 s steps read 0.00 0.01 0.02.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    std::vector<std::pair<double, std::string>> ticks;
    for (int k = 0; k * step <= span + 1e-9; ++k) {
        char label[32];
        std::snprintf(label, sizeof label, "%.*f", decimals, k * step);
        ticks.emplace_back(k * step, label);
    }
    return ticks;
}

PitchTrack trackPitch(const float* mono, std::int64_t frames, int sampleRate, PitchTracker kind) {
    Tracker tracker(sampleRate, kind);
    tracker.push(mono, frames);
    tracker.finish();
    return std::move(tracker.track);
}

bool trackPitchOfFile(const std::string& path, PitchTrack& track, std::string& error,
                      PitchTracker kind) {
    SoundFileReader reader;
    if (!reader.open(path, error)) {
        return false;
    }
    const int channels = reader.format().channels;
    Tracker tracker(reader.format().sampleRate, kind);
    std::vector<float> frames(static_cast<size_t>(kReadFrames * channels));
    std::vector<float> mono(static_cast<size_t>(kReadFrames));
    for (;;) {
        const std::int64_t got = reader.read(frames.data(), kReadFrames, error);
        if (got < 0) {
            return false;
        }
        for (std::int64_t i = 0; i < got; ++i) {
            const auto k = static_cast<size_t>(i * channels);
            mono[static_cast<size_t>(i)] =
                channels == 2 ? (frames[k] + frames[k + 1]) * 0.5f : frames[k];
        }
        tracker.push(mono.data(), got);
        if (got < kReadFrames) {
            break;
        }
    }
    tracker.finish();
    track = std::move(tracker.track);
    return true;
}

bool PitchIntent::setsPitch() const {
    if (semitones != 0.0 || robot) {
        return true;
    }
    if (timeline != nullptr) {
        for (const TimedEvent& e : *timeline) {
            if ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] != 0) {
                return true;
            }
        }
    }
    return false;
}

std::vector<float> intendedPitch(const PitchTrack& input, const PitchIntent& intent) {
    std::vector<float> intended;
    if (!intent.setsPitch()) {
        return intended;
    }
    intended.reserve(input.notes.size());
    // Keys held at each estimate, the latest pressed on top.
    std::vector<int> held;
    size_t cursor = 0;
    const std::vector<TimedEvent> none;
    const std::vector<TimedEvent>& events = intent.timeline != nullptr ? *intent.timeline : none;
    for (size_t i = 0; i < input.notes.size(); ++i) {
        const double frame = static_cast<double>(input.seconds[i]) * intent.rate;
        while (cursor < events.size() && static_cast<double>(events[cursor].frame) <= frame) {
            const TimedEvent& e = events[cursor++];
            const int status = e.bytes[0] & 0xF0;
            const int key = e.bytes[1] & 0x7F;
            if (status == 0x80 || status == 0x90) {
                held.erase(std::remove(held.begin(), held.end(), key), held.end());
                if (status == 0x90 && e.bytes[2] != 0) {
                    held.push_back(key);
                }
            } else if (status == 0xB0 && (e.bytes[1] == 123 || e.bytes[1] == 126)) {
                held.clear();
            }
        }
        float note = input.notes[i] + static_cast<float>(intent.semitones);
        if (!held.empty()) {
            note = static_cast<float>(held.back());
        } else if (intent.robot) {
            note = MoVoiceChanger::kRobotNote + static_cast<float>(intent.semitones);
        }
        intended.push_back(note);
    }
    return intended;
}

bool writePitchPlot(const std::string& path, const PitchPlot& plot, std::string& error) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext != ".png" && ext != ".svg") {
        error = "--plot " + path + ": the picture is written as .png or .svg";
        return false;
    }
    // Drawn into a temporary beside the picture and put in place whole.
    OutputFile file;
    if (!file.open(path, error)) {
        return false;
    }
    struct Sink {
        int fd;
        int error = 0;
    } sink{file.fd()};
    const cairo_write_func_t write = [](void* closure, const unsigned char* data,
                                        unsigned int length) {
        auto* out = static_cast<Sink*>(closure);
        while (length > 0) {
            const ssize_t n = ::write(out->fd, data, length);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                out->error = n < 0 ? errno : EIO;
                return CAIRO_STATUS_WRITE_ERROR;
            }
            data += n;
            length -= static_cast<unsigned int>(n);
        }
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* surface =
        ext == ".svg" ? cairo_svg_surface_create_for_stream(write, &sink, kWidth, kHeight)
                      : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth),
                                                   static_cast<int>(kHeight));
    cairo_t* cr = cairo_create(surface);
    draw(cr, plot);
    cairo_destroy(cr);
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    if (ext == ".png") {
        status = cairo_surface_write_to_png_stream(surface, write, &sink);
    }
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) {
        status = cairo_surface_status(surface);
    }
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = "cannot write " + path + ": " +
                (sink.error != 0 ? std::strerror(sink.error) : cairo_status_to_string(status));
        return false;
    }
    return file.commit(error);
}

std::string plotPathFor(const std::string& plotOption, const std::string& outputPath) {
    if (plotOption == "png" || plotOption == "svg") {
        return fs::path(outputPath).replace_extension("." + plotOption).string();
    }
    return plotOption;
}

bool plotRender(const RenderOptions& o, host::Plugin& plugin,
                const std::vector<TimedEvent>& timeline, double rate, std::string& error) {
    PitchIntent intent;
    intent.timeline = &timeline;
    intent.rate = rate;
    const std::int32_t pitch = plugin.findParameter("Pitch");
    if (pitch >= 0) {
        intent.semitones = (plugin.getParameter(pitch) - kValueCentre) * 2.0 * kPitchRangeSemitones;
    }
    const std::int32_t robot = plugin.findParameter("Robot");
    intent.robot = robot >= 0 && plugin.getParameter(robot) != 0.0f;

    const std::int32_t mode = plugin.findParameter("Mode");
    const PitchTracker kind = mode >= 0 && plugin.getParameter(mode) >= 0.5f
                                  ? PitchTracker::Precise
                                  : PitchTracker::Classic;
    PitchPlot plot;
    if (!trackPitchOfFile(o.input, plot.input, error, kind) ||
        !trackPitchOfFile(o.output, plot.output, error, kind)) {
        return false;
    }
    plot.intended = intendedPitch(plot.input, intent);
    plot.duration = std::max(plot.input.length, plot.output.length);
    plot.title = "Pitch of " + fs::path(o.input).filename().string() + " and " +
                 fs::path(o.output).filename().string();
    std::string settings;
    const auto add = [&](const std::string& part) {
        settings += (settings.empty() ? "" : ", ") + part;
    };
    if (!o.program.empty()) {
        add("program " + o.program);
    }
    if (intent.semitones != 0.0) {
        char text[32];
        std::snprintf(text, sizeof text, "pitch %+.0f semitones", intent.semitones);
        add(text);
    }
    if (intent.robot) {
        add("robot");
    }
    if (!o.notes.empty()) {
        add(std::to_string(o.notes.size()) + (o.notes.size() == 1 ? " key held" : " keys held"));
    }
    if (!o.midiFile.empty()) {
        add("MIDI " + fs::path(o.midiFile).filename().string());
    }
    plot.subtitle = (settings.empty() ? std::string("no pitch change asked") : settings) +
                    (kind == PitchTracker::Precise ? "  -  the Precise tracker's"
                                                   : "  -  the Classic tracker's") +
                    " voiced estimates, one a millisecond";
    return writePitchPlot(plotPathFor(o.plot, o.output), plot, error);
}

} // namespace halvo::render
