#!/usr/bin/env python3
"""Scores pitch-shifted speech against the intended pitch.

score.py SHIFT INPUT_TRACK OUTPUT_TRACK: the tracks hold a line per frame, its time in seconds and
its frequency in Hz (0 when unvoiced), made by an independent tracker from the original and the
shifted file. For every voiced frame of the original, the intended pitch is its frequency moved
by SHIFT semitones, and the output frame nearest in time is compared with it, after the
alignment within +-50 ms (in steps of 2.5 ms) that fits best: a hit (within 50 cents), an
octave error (within 50 cents of an octave above or below the intended pitch), another miss,
or no pitch found. Prints: frames hits octave none.
"""
import math
import sys


def read(path):
    with open(path) as f:
        return [tuple(float(v) for v in line.split()) for line in f if line.strip()]


def count(shift, source, output, lag):
    hits = octave = none = frames = 0
    first, step = output[0][0], output[1][0] - output[0][0]
    for t, f in source:
        if f <= 0:
            continue
        frames += 1
        j = round((t + lag - first) / step)
        g = output[j][1] if 0 <= j < len(output) else 0.0
        if g <= 0:
            none += 1
            continue
        cents = 1200.0 * math.log2(g / f) - 100.0 * shift
        if abs(cents) <= 50.0:
            hits += 1
        elif abs(abs(cents) - 1200.0) <= 50.0:
            octave += 1
    return frames, hits, octave, none


def main():
    shift = float(sys.argv[1])
    source = read(sys.argv[2])
    output = read(sys.argv[3])
    lags = [0.0025 * k for k in range(-20, 21)]
    best = max((count(shift, source, output, lag) for lag in lags), key=lambda c: c[1])
    print(*best)


if __name__ == "__main__":
    main()
