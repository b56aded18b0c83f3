// What the parameters' values 0 to 1 stand for, defined once for the voice changer, the
// editor's displays, the parameter texts of every front end and halvo-render.
#pragma once

namespace halvo {

constexpr float kValueCentre = 0.5f; // Pitch and Formant at 0.5 change nothing

// Pitch: 0 to 1 spans -12 to +12 whole semitones.
constexpr float kPitchRangeSemitones = 12.0f;
constexpr double kPitchSpanSemitones = 24.0;
constexpr float kPitchValuePerSemitone = 0.0416666679f; // nearest float to 1/24

// Formant: 0 to 1 spans one octave down to one octave up (ratio 0.5 to 2), shown -100 to 100.
constexpr double kFormantSpanShown = 200.0;
constexpr float kFormantValuePerShown = 0.005f;

// Mix: 0 to 1 is the wet share, shown in percent.
constexpr double kMixPercentScale = 100.0;
constexpr float kMixValuePerPercent = 0.01f;

// Vol: the output stage scales by Vol x 2.5, so Vol 0.4 passes the signal at unity gain.
constexpr float kVolumeScale = 2.5f;

} // namespace halvo
