# Shared by the module's tests: the built paths ctest passes in, and float WAV files read and
# written with NumPy alone, so that both sides of a comparison see exactly the same samples.
import os
import struct
import sys
import wave
from pathlib import Path

import numpy as np
import pytest

VOICE = Path(os.environ["HALVO_VOICE"])
RENDER = os.environ["HALVO_RENDER"]
SOURCE = Path(os.environ["HALVO_SOURCE"])
BUILD = Path(os.environ["HALVO_BUILD"])
PLUGIN = os.environ["HALVO_PLUGIN"]
VST3 = os.environ.get("HALVO_VST3", "")


def read_voice():
    """The bundled voice as float32, as libsndfile converts 16-bit samples (x / 32768)."""
    with wave.open(str(VOICE)) as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1
        rate = w.getframerate()
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return pcm.astype(np.float32) / np.float32(32768), rate


def write_float_wav(path, samples, rate):
    samples = np.asarray(samples, dtype="<f4")
    channels = 1 if samples.ndim == 1 else samples.shape[1]
    data = np.ascontiguousarray(samples).tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_float_wav(path):
    """The samples of a 32-bit float WAV, shape (frames, channels)."""
    raw = Path(path).read_bytes()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE"
    pos, channels, data = 12, None, None
    while pos + 8 <= len(raw):
        kind, size = raw[pos : pos + 4], struct.unpack("<I", raw[pos + 4 : pos + 8])[0]
        body = raw[pos + 8 : pos + 8 + size]
        if kind == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            assert (tag in (3, 0xFFFE)) and bits == 32
        elif kind == b"data":
            data = body
        pos += 8 + size + (size & 1)
    return np.frombuffer(data, dtype="<f4").reshape(-1, channels)


@pytest.fixture
def voice_file(tmp_path):
    """The voice as a float WAV (mono) and its samples."""
    samples, rate = read_voice()
    path = tmp_path / "voice.wav"
    write_float_wav(path, samples, rate)
    return path, samples, rate
