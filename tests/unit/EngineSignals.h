// Test signals for the voice engine, generated with fixed seeds, and a pitch measurement that
// does not share anything with the detector under test (normalised autocorrelation).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace halvo::test {

inline constexpr int kRate = 44100;

inline double noteOfFrequency(double hz) {
    return 69.0 + 12.0 * std::log2(hz / 440.0);
}
inline double frequencyOfNote(double note) {
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

// A small linear congruential generator: the same numbers on every platform.
class Lcg {
public:
    explicit Lcg(std::uint32_t seed) : state(seed) {}
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    // Uniform in [-1, 1).
    float uniform() { return static_cast<float>(next() >> 8) / 8388608.0f - 1.0f; }

private:
    std::uint32_t state;
};

// A sine, or a tone of `harmonics` harmonics falling off as 1 / h.
inline std::vector<float> harmonicTone(double hz, int frames, int harmonics = 1,
                                       double amplitude = 0.3, int rate = kRate) {
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        double x = 0.0;
        for (int h = 1; h <= harmonics; ++h) {
            x += std::sin(2.0 * std::numbers::pi * hz * h * i / rate) / h;
        }
        out[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * x);
    }
    return out;
}

// A two-pole resonator of a formant.
struct Resonator {
    double b0, a1, a2, y1 = 0.0, y2 = 0.0;
    Resonator(double centre, double bandwidth, int rate) {
        const double r = std::exp(-std::numbers::pi * bandwidth / rate);
        a1 = -2.0 * r * std::cos(2.0 * std::numbers::pi * centre / rate);
        a2 = r * r;
        b0 = 1.0 - r;
    }
    double run(double x) {
        const double y = b0 * x - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// A voice-like signal: a band-limited pulse train at hz (with an optional slow vibrato of
// vibratoCents) through three formant resonators, a little breath noise added.
inline std::vector<float> voiceLike(double hz, int frames, double vibratoCents = 0.0,
                                    int rate = kRate, std::uint32_t seed = 1) {
    Resonator f1(700.0, 110.0, rate), f2(1220.0, 120.0, rate), f3(2600.0, 160.0, rate);
    Lcg noise(seed);
    std::vector<float> out(static_cast<std::size_t>(frames));
    double phase = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double f = hz * std::exp2(vibratoCents / 1200.0 *
                                        std::sin(2.0 * std::numbers::pi * 5.0 * i / rate));
        phase += f / rate;
        double pulse = 0.0; // a sum of cosines up to 4 kHz: one pulse per period
        for (int h = 1; h * f < 4000.0; ++h) {
            pulse += std::cos(2.0 * std::numbers::pi * h * phase);
        }
        const double excitation = pulse * 0.1 + 0.01 * noise.uniform();
        const double y = f1.run(excitation) + 0.7 * f2.run(excitation) + 0.4 * f3.run(excitation);
        out[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * y);
    }
    return out;
}

// Speech-like: syllables of 220 ms (a raised-sine envelope, 44 ms of silence between them),
// each on its own note around hz with a slow rise and fall of intonation, from a pulse train
// through three formant resonators with a little breath noise.
inline std::vector<float> speechLike(double hz, int frames, int rate = kRate,
                                     std::uint32_t seed = 1) {
    Resonator f1(600.0, 110.0, rate), f2(1300.0, 120.0, rate), f3(2500.0, 160.0, rate);
    Lcg noise(seed);
    const int syllable = rate * 22 / 100;
    std::vector<float> out(static_cast<std::size_t>(frames));
    double phase = 0.0;
    for (int i = 0; i < frames; ++i) {
        const int s = i / syllable;
        const double u = static_cast<double>(i % syllable) / syllable;
        const double f =
            hz * std::exp2(((s * 7) % 5 - 2) / 12.0 + 0.15 * std::sin(2.0 * std::numbers::pi * u));
        phase += f / rate;
        phase -= std::floor(phase);
        // The harmonics up to 4 kHz by the recurrence cos((h + 1)t) = 2 cos t cos ht - cos (h -
        // 1)t.
        const double c1 = std::cos(2.0 * std::numbers::pi * phase);
        double previous = 1.0, current = c1, pulse = 0.0;
        for (int h = 1; h * f < 4000.0; ++h) {
            pulse += current;
            const double next = 2.0 * c1 * current - previous;
            previous = current;
            current = next;
        }
        const double envelope = u < 0.8 ? std::pow(std::sin(std::numbers::pi * u / 0.8), 2) : 0.0;
        const double e = envelope * (pulse * 0.1 + 0.01 * noise.uniform());
        out[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 * (f1.run(e) + 0.7 * f2.run(e) + 0.4 * f3.run(e)));
    }
    return out;
}

// The period of x[begin, end), in samples, from the normalised autocorrelation: the shortest
// lag between minLag and maxLag whose peak reaches 90 % of the best one, refined by a parabola.
// Returns 0 when nothing periodic is found.
inline double measurePeriod(const std::vector<float>& x, std::size_t begin, std::size_t end,
                            int minLag, int maxLag) {
    const auto correlation = [&](int lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t i = begin; i + static_cast<std::size_t>(lag) < end; ++i) {
            const double a = x[i];
            const double b = x[i + static_cast<std::size_t>(lag)];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
    };
    std::vector<double> r(static_cast<std::size_t>(maxLag + 2), 0.0);
    double best = 0.0;
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag) {
        r[static_cast<std::size_t>(lag)] = correlation(lag);
        if (lag >= minLag && lag <= maxLag && r[static_cast<std::size_t>(lag)] > best) {
            best = r[static_cast<std::size_t>(lag)];
        }
    }
    if (best <= 0.3) {
        return 0.0;
    }
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const double a = r[static_cast<std::size_t>(lag) - 1];
        const double b = r[static_cast<std::size_t>(lag)];
        const double c = r[static_cast<std::size_t>(lag) + 1];
        if (b >= 0.9 * best && b >= a && b >= c) {
            const double curve = a - 2.0 * b + c;
            return lag + (curve < 0.0 ? 0.5 * (a - c) / curve : 0.0);
        }
    }
    return 0.0;
}

// Cents from the expected to the measured frequency.
inline double centsOff(double measuredHz, double expectedHz) {
    return 1200.0 * std::log2(measuredHz / expectedHz);
}

} // namespace halvo::test
