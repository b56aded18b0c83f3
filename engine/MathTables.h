// Power-of-ten tables for the control-rate code: 10^i and 10^(i/1024), process-wide.
#pragma once

#include <array>

namespace halvo {

inline constexpr int kPow10Entries = 256;
inline constexpr int kPow10FracSteps = 1024;

extern std::array<float, kPow10Entries> pow10Table;           // 10^i, i = 0..255
extern std::array<float, kPow10FracSteps + 1> pow10FracTable; // 10^(i/1024), i = 0..1024

// Fills both tables. Every instance calls it; the first call fills, race-free, and later
// calls find the same values already there.
void buildMathTables();

// 10^g for 0 <= g < 256, read with linear interpolation between the fraction table's points.
float pow10Interpolated(float g);

} // namespace halvo
