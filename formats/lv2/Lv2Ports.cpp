// The units of the control ports. Conversions run in double and round once to float.
#include "Lv2Ports.h"

#include <cmath>

namespace halvo::lv2 {

namespace {

double clampTo(double x, double lo, double hi) {
    return x < lo ? lo : (x > hi ? hi : x);
}

float unit(double x) {
    return static_cast<float>(clampTo(x, 0.0, 1.0));
}

} // namespace

float portToValue(const ControlPort& port, float portValue) {
    if (std::isnan(portValue)) {
        portValue = port.min;
    }
    const double p = clampTo(portValue, port.min, port.max);
    const double span = static_cast<double>(port.max) - port.min;
    switch (port.scale) {
    case Scale::Linear:
        return unit((p - port.min) / span);
    case Scale::Integer:
        return unit((std::nearbyint(p) - port.min) / span);
    case Scale::Toggle:
        return p > 0.0 ? 1.0f : 0.0f;
    case Scale::Decibel:
        return p <= port.min ? 0.0f : unit(std::pow(10.0, p / 20.0) / kVolumeGainTop);
    }
    return 0.0f;
}

float valueToPort(const ControlPort& port, float value) {
    if (!(value >= 0.0f)) {
        value = 0.0f;
    }
    const double v = value > 1.0f ? 1.0 : value;
    const double span = static_cast<double>(port.max) - port.min;
    double p = port.min;
    switch (port.scale) {
    case Scale::Linear:
        p = port.min + v * span;
        break;
    case Scale::Integer:
        p = port.min + std::nearbyint(v * span);
        break;
    case Scale::Toggle:
        p = v > 0.0 ? 1.0 : 0.0;
        break;
    case Scale::Decibel:
        p = v > 0.0 ? 20.0 * std::log10(v * kVolumeGainTop) : port.min;
        break;
    }
    return static_cast<float>(clampTo(p, port.min, port.max));
}

float exactPortValue(const ControlPort& port, float value) {
    const float nearest = valueToPort(port, value);
    if (port.scale == Scale::Integer || port.scale == Scale::Toggle) {
        return nearest;
    }
    // The float grids of the two scales differ: look a few steps either way.
    float down = nearest;
    float up = nearest;
    for (int step = 0; step < 64; ++step) {
        if (portToValue(port, down) == value) {
            return down;
        }
        if (portToValue(port, up) == value) {
            return up;
        }
        down = std::nextafter(down, -INFINITY);
        up = std::nextafter(up, INFINITY);
    }
    return nearest;
}

} // namespace halvo::lv2
