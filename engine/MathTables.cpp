#include "MathTables.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace halvo {

std::array<float, kPow10Entries> pow10Table{};
std::array<float, kPow10FracSteps + 1> pow10FracTable{};

void buildMathTables() {
    static std::once_flag filled;
    std::call_once(filled, [] {
        for (int i = 0; i < kPow10Entries; ++i) {
            // Entries past the float range become +inf, as the conversion gives.
            const long double v = std::pow(10.0L, i);
            pow10Table[static_cast<size_t>(i)] = v > std::numeric_limits<float>::max()
                                                     ? std::numeric_limits<float>::infinity()
                                                     : static_cast<float>(v);
        }
        for (int i = 0; i <= kPow10FracSteps; ++i) {
            pow10FracTable[static_cast<size_t>(i)] =
                static_cast<float>(std::pow(10.0, static_cast<double>(i) / kPow10FracSteps));
        }
    });
}

float pow10Interpolated(float g) {
    if (!(g >= 0.0f)) {
        g = 0.0f;
    }
    if (g >= static_cast<float>(kPow10Entries - 1)) {
        g = static_cast<float>(kPow10Entries - 1);
    }
    const int n = static_cast<int>(g);
    const float f = (g - static_cast<float>(n)) * static_cast<float>(kPow10FracSteps);
    int j = static_cast<int>(f);
    if (j >= kPow10FracSteps) {
        j = kPow10FracSteps - 1; // the top step interpolates towards entry 1024
    }
    const float a = pow10FracTable[static_cast<size_t>(j)];
    const float b = pow10FracTable[static_cast<size_t>(j) + 1];
    const float m = a + (b - a) * (f - static_cast<float>(j));
    return m * pow10Table[static_cast<size_t>(n)];
}

} // namespace halvo
