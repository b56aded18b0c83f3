// The format-neutral voice changer: the parameter records and programs, the state text chunk,
// the slice loop over neutral MIDI events, the key allocator, the module chain and the
// controller routing. Every front end (VST 2.4, LV2, VST 3, CLAP, halvo-live) is a thin adapter
// over one Processor, and nothing here knows a plug-in format, a window system or an OS.
//
// Threads: process and queueEvents on the audio thread; setSampleRate, setMaxBlock and reset
// while processing is stopped; parameters, programs and state from any thread the front end's
// host uses (values are single atomic 32-bit floats, so nothing locks).
#pragma once

#include "core/EditorController.h"
#include "frame/MidiCcMap.h"

#include <cstddef>
#include <cstdint>

namespace halvo {

// A short MIDI message at a frame offset inside the block passed to process (or, with
// queueEvents, counted from the queueEvents call).
struct MidiEvent {
    std::int32_t frame = 0;
    std::uint8_t bytes[3] = {};
};

// The instance-wide engine choice. Classic is the leaky-difference tracker and grain shifter
// of the VST 2.4 plug-in, sample for sample.
enum class Mode : std::int32_t { Classic = 0, Precise = 1 };

// How the processor lines dry and wet up and what latency it reports.
enum class Alignment : std::int32_t {
    Fixed,   // the VST 2.4 plug-in: reports 675 samples, the dry share is not delayed
    Aligned, // every other front end: reports the wet path's real delay, the dry share with it,
             // and feeds the shifter at Mix 0 too
};

// Ids every front end gives the instance-wide settings beside the eight host parameters 0 to 7
// (Vol, Bal, Mod, BndRng, Mix, Pitch, Formant, Robot). The VST 2.4 plug-in shows neither.
constexpr std::int32_t kModeId = 8;
constexpr std::int32_t kBypassId = 9; // front ends that have a bypass parameter give it this id

// What the processor tells its front end. Each call comes on the thread that caused it: the
// audio thread for MIDI controllers and sliceStarting, the user-interface thread for the editor.
class ProcessorListener {
public:
    // A host parameter changed by the editor or a MIDI controller, after it has been applied.
    virtual void parameterAutomated(std::int32_t /*index*/, float /*value*/) {}
    virtual void beginEdit(std::int32_t /*index*/) {}
    virtual void endEdit(std::int32_t /*index*/) {}
    // Before every slice of at most one control period (the VST 2.4 plug-in asks its host for
    // the time here).
    virtual void sliceStarting() {}

protected:
    ~ProcessorListener() = default;
};

struct ProcessorSetup {
    Alignment alignment = Alignment::Aligned;
    // Start with the factory programs from the processor's own data and apply program 0. The
    // VST 2.4 plug-in says no: it reads its bank from the library's resource, as it always has.
    bool factoryPrograms = true;
    // The settings file of the MIDI controller map, read by the constructor and written back by
    // the destructor; none (or empty) keeps the default assignments and writes nothing.
    const char* settingsPath = nullptr;
    ProcessorListener* listener = nullptr;
};

class ProcessorImpl;

class Processor final : public EditorController, public ParameterTarget {
public:
    static constexpr std::int32_t kParamCount = 8;    // host parameters
    static constexpr std::int32_t kProgramCount = 16; // stored programs
    static constexpr std::int32_t kMinSampleRate = 500;
    static constexpr std::int32_t kMaxSampleRate = 0x7fffffff / 256;

    explicit Processor(const ProcessorSetup& setup = {});
    ~Processor(); // writes the controller map back to the settings file
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // --- set-up (processing stopped) -----------------------------------------------------
    // A rate that is not finite is refused; a finite one is rounded and bounded to
    // kMinSampleRate..kMaxSampleRate. Answers the whole rate now in force.
    std::int32_t setSampleRate(double rate);
    std::int32_t sampleRate() const;
    double exactSampleRate() const;        // the rate as given, when it was accepted unbounded
    void setMaxBlock(std::int32_t frames); // the largest block process will see (no limit inside)
    void reset();                          // silences every buffer and delay line (suspend)

    // --- real time -------------------------------------------------------------------------
    // Queues the events of the coming block(s), as VST 2.4's processEvents does: events still
    // queued are dispatched first, the frame count starts again at 0, at most 600 are kept.
    void queueEvents(const MidiEvent* events, std::int32_t count);
    // Adds events to those queued by the last queueEvents, up to the same 600, so that a front
    // end can hand over a long list in pieces.
    void appendEvents(const MidiEvent* events, std::int32_t count);
    // Runs frames of audio: two input and two output channels (in place allowed), cut into
    // slices under the 500 Hz control clock; queued events act between slices once the
    // frame count reaches their frame.
    void process(const float* const* inputs, float* const* outputs, std::int32_t frames);
    // queueEvents then process: the form every front end but VST 2.4 uses, once per block.
    void process(const float* const* inputs, float* const* outputs, std::int32_t frames,
                 const MidiEvent* events, std::int32_t count);

    // --- parameters (index 0 to 7; getParameter also answers the display rows 8 to 10) ------
    // Refuses an index outside 0..7 or a value outside 0..1 (NaN included) and answers false;
    // quantises stepped parameters, stores the value in the current program, shows it in an
    // open editor and tells the engine.
    bool setParameter(std::int32_t index, float value);
    // setParameter, then the listener's parameterAutomated (editor and MIDI controllers).
    void setParameterAutomated(std::int32_t index, float value) override;
    float getParameter(std::int32_t index) override;
    void beginEdit(std::int32_t index) override;
    void endEdit(std::int32_t index) override;
    std::int32_t paramIndex(const char* name) const override; // any case; -1 when none
    const char* parameterName(std::int32_t index) const;      // "" outside 0..7
    // The value a new instance holds: factory program 0's.
    float parameterDefault(std::int32_t index) const;
    std::int32_t parameterSteps(std::int32_t index) const; // 0 continuous, else value count
    // What a user reads: the unit ("dB", "%", "st", "" ...) and the value as the editor
    // shows it (Mix "100", Pitch "12", Formant "-30", Vol in dB, Robot "on"/"off").
    const char* parameterUnit(std::int32_t index) const;
    void parameterText(std::int32_t index, float value, char* text, std::size_t size) const;
    // Text typed by a user back to a value 0..1 (the editor's parsing); false when none.
    bool parseParameterText(std::int32_t index, const char* text, float& value) const;
    // The VST 2.4 display text of the current value (its float-to-string form).
    void parameterDisplay(std::int32_t index, char* text, std::size_t size);

    // --- programs --------------------------------------------------------------------------
    std::int32_t currentProgram() const;
    void setProgram(std::int32_t program); // applies its values; refused outside 0..15
    const char* programName(std::int32_t program) const; // "" outside 0..15
    void setProgramName(const char* name);               // the current program's, cut to 23
    // The factory programs that carry a name of their own (not "None"): their count and
    // numbers, for front ends that list presets.
    static std::int32_t namedFactoryProgramCount();

    // --- state -----------------------------------------------------------------------------
    // The text chunk, exactly as the VST 2.4 plug-in writes it: preset (the current program,
    // 1,204 bytes) or bank (all programs, 3,508 bytes). With withMode the bank also carries the
    // Mode record (front ends other than VST 2.4). The bytes stay valid until the next call.
    std::int32_t getState(const unsigned char** data, bool preset, bool withMode = false);
    // Reads a text or legacy float chunk; answers false, changing nothing, when it is none.
    // With withMode (every front end but VST 2.4) a text chunk cut short of its closing empty
    // record is refused whole, and a state without a Mode record restores Classic.
    bool setState(const void* data, std::int32_t size, bool preset, bool withMode = false);

    // --- the engine ------------------------------------------------------------------------
    Mode mode() const;
    void setMode(Mode mode); // instance-wide; program changes keep it
    // Frames the host should compensate: 675 in the Fixed alignment; in the Aligned one the wet
    // path's delay at the current rate (1,800 frames and two periods of a 160 Hz voice, the
    // middle of what a voice of 1.5 to 2.5 of its own periods sees), exact at Mix 0.
    std::int32_t latency() const;
    // Frames after the input ends until the output has fallen silent (transpositions within
    // the Pitch range).
    std::int32_t tailFrames() const;
    Alignment alignment() const;

    // --- the editor ------------------------------------------------------------------------
    void setView(ParameterView* view) override; // the open window, or none
    void setListener(ProcessorListener* listener);

    // For tests and the VST 2.4 adapter.
    ProcessorImpl& impl() { return *state; }

private:
    void applyProgramValues();
    bool setLegacyState(const unsigned char* bytes, std::int32_t size, bool preset);

    ProcessorImpl* state;
};

} // namespace halvo
