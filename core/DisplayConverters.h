// The value displays' text converters: value to text, or, given -999, text back to a value.
#pragma once

namespace halvo {

// Called with any value but -999: writes the display text of value into text (at least 256
// characters) and answers value. Called with -999: parses text and answers the value it means.
using DisplayConverter = float (*)(float value, char* text);

constexpr float kParseRequest = -999.0f;

float mixConverter(float value, char* text);
float pitchConverter(float value, char* text);
float formantConverter(float value, char* text);

} // namespace halvo
