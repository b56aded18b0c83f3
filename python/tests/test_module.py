# The module against halvo-render and against itself: the same file and settings give the same
# bytes as the plug-in driven by halvo-render, the array interface gives the file renderer's
# samples whatever the array's layout, and every refusal is a Python exception with one line.
import re
import subprocess
import threading
from pathlib import Path

import numpy as np
import pytest

import halvo
from conftest import PLUGIN, RENDER, VOICE, VST3, read_float_wav, write_float_wav

# (halvo-render's options, render_file's keywords) that ask for the same render.
SAME_SETTINGS = [
    ([], {}),
    (["--program", "Robotic"], {"program": "Robotic"}),
    (["--program", "1", "--pitch", "-5", "--mix", "50"], {"program": 1, "Pitch": 0.5 - 5 / 24, "Mix": 0.5}),
    (["--program", "toys", "--note", "C4@0.5-2", "--note", "G4@2.5-4"],
     {"program": "toys", "notes": [("C4", 0.5, 2), (67, 2.5, 4)]}),
    (["--program", "Bass", "--channels", "2", "--format", "float32", "--block", "100"],
     {"program": "Bass", "channels": 2, "format": "float32", "block_size": 100}),
    (["--program", "MaleToFemale", "--no-align"], {"program": "MaleToFemale", "align": False}),
]


# The plug-ins of this build that halvo-render drives, with the module's settings that give the
# processor each one runs: the VST 2.4 plug-in's fixed alignment (classic only), and the
# aligned processor of the other front ends, precise unless its Mode says classic.
FRONT_ENDS = {"vst2": (PLUGIN, {"alignment": "fixed"}), "vst3": (VST3, {})}
CASES = [(f, o, k) for f in FRONT_ENDS for o, k in SAME_SETTINGS] + [
    ("vst3", ["--program", "Toys", "--set", "Mode=0"], {"program": "Toys", "mode": "classic"})]


@pytest.mark.parametrize("front,options,keywords", CASES)
def test_render_file_gives_halvo_render_bytes(tmp_path, front, options, keywords):
    plugin, processor = FRONT_ENDS[front]
    if not plugin or not Path(plugin).exists():
        pytest.skip(f"no {front} plug-in in this build")
    expected = tmp_path / "render.wav"
    subprocess.run([RENDER, "-q", "--plugin", plugin, *options, str(VOICE), str(expected)],
                   check=True)
    got = tmp_path / "module.wav"
    result = halvo.render_file(VOICE, got, **processor, **keywords)
    assert got.read_bytes() == expected.read_bytes()
    assert result["frames"] >= 118738 and result["rate"] == 22050


def blocks_of(processor, samples, block=512):
    return np.concatenate([processor.process(samples[i : i + block])
                           for i in range(0, len(samples), block)])


def test_arrays_of_every_layout_give_the_file_renderers_samples(tmp_path, voice_file):
    path, mono, rate = voice_file
    out = tmp_path / "out.wav"
    settings = {"program": "FemaleToMale", "Formant": 0.3}
    halvo.render_file(str(path), str(out), align=False, **settings)
    expected = read_float_wav(out)[:, 0]

    stereo = np.stack([mono, mono], axis=1)
    wide = np.zeros((len(mono), 4), dtype=np.float32)
    wide[:, 2] = mono
    layouts = {
        "1-D": mono,
        "1-D strided": np.repeat(mono, 2)[::2],
        "(frames, 1)": mono[:, None],
        "interleaved": np.ascontiguousarray(stereo),
        "planar": np.asfortranarray(stereo),
        "column view": wide[:, 2:3],
    }
    for name, samples in layouts.items():
        processor = halvo.Processor(rate, **settings)
        got = blocks_of(processor, samples)
        assert got.shape == samples.shape and got.dtype == np.float32, name
        channels = got if got.ndim == 1 else got[:, 0]
        np.testing.assert_array_equal(channels, expected, err_msg=name)
        if got.ndim == 2 and got.shape[1] == 2:
            np.testing.assert_array_equal(got[:, 1], expected, err_msg=name)
    assert halvo.Processor(rate).process(np.zeros(0, np.float32)).shape == (0,)


def test_midi_given_to_process_acts_where_render_files_notes_do(tmp_path, voice_file):
    path, mono, rate = voice_file
    out = tmp_path / "out.wav"
    halvo.render_file(path, out, align=False, notes=[("C4", 0.5, 2.0), (67, 2.5, 4.0)])
    expected = read_float_wav(out)[: len(mono), 0]

    # The same keys at the same frames, in the blocks render_file uses.
    keys = [(round(0.5 * rate), b"\x90\x3c\x64"), (round(2.0 * rate), (0x80, 60, 0)),
            (round(2.5 * rate), b"\x90\x43\x64"), (round(4.0 * rate), (0x80, 67, 0))]
    processor = halvo.Processor(rate)
    blocks = []
    for start in range(0, len(mono), 512):
        block = mono[start : start + 512]
        midi = [(f - start, b) for f, b in keys if start <= f < start + len(block)]
        blocks.append(processor.process(block, midi=midi))
    np.testing.assert_array_equal(np.concatenate(blocks), expected)
    assert not np.array_equal(expected, blocks_of(halvo.Processor(rate), mono)), "keys act"

    for midi, text in [([(512, b"\x90\x3c\x64")], "outside the 512 frames"),
                       ([(0, b"")], "one to three bytes"), ([5], "(frame, bytes) pair"),
                       ([(0, b"\x90\x3c\x64")] * 601, "at most 600 events")]:
        with pytest.raises(ValueError, match=re.escape(text)):
            processor.process(np.zeros(512, np.float32), midi=midi)


def test_state_carries_programs_parameters_and_mode(voice_file):
    _, mono, rate = voice_file
    source = halvo.Processor(rate, program="Toys", Pitch=0.25, mode="classic")
    source.set("robot", 1)
    copy = halvo.Processor(rate)
    copy.load_state(source.state)
    assert copy.program_name == "Toys" and copy.mode == "classic"  # not its own precise
    assert copy.params == source.params and copy.get("Robot") == 1.0
    np.testing.assert_array_equal(blocks_of(copy, mono), blocks_of(source, mono))

    # A state cut short is refused whole: nothing of it is applied.
    fresh = halvo.Processor(rate)
    before = fresh.state
    with pytest.raises(ValueError, match="not a Halvo state"):
        fresh.load_state(source.state[:len(source.state) // 2])
    assert fresh.state == before

    source.program = "Bass"
    assert (source.program, source.program_name) == (3, "Bass")
    assert source.latency >= 0 and source.tail > source.latency


def test_processing_releases_the_interpreter_and_one_instance_refuses_two_threads():
    processor = halvo.Processor(44100)
    long = np.zeros(4_000_000, dtype=np.float32)
    started = threading.Event()

    def work():
        started.set()
        while True:  # the main thread's one-frame calls may hold the instance for a moment
            try:
                processor.process(long)
                return
            except RuntimeError:
                pass

    worker = threading.Thread(target=work)
    worker.start()
    started.wait()
    refused = None
    while worker.is_alive() and refused is None:
        try:
            processor.process(np.zeros(1, np.float32))
        except RuntimeError as error:
            refused = str(error)
    worker.join()
    assert refused is not None and "another thread" in refused


def call(fn):
    try:
        fn()
    except Exception as error:
        return type(error), str(error)
    return None, ""


def test_errors_are_exceptions_with_one_line_messages(tmp_path, voice_file):
    path, _, _ = voice_file
    missing = str(tmp_path / "missing.wav")
    broken = tmp_path / "broken.wav"
    broken.write_bytes(b"RIFF\x10\x00\x00\x00WAVEnot really")
    out = str(tmp_path / "out.wav")
    p = halvo.Processor(22050)
    cases = [
        (lambda: halvo.Processor(10), ValueError, "rate 10.0: out of range"),
        (lambda: halvo.Processor(44100, program="Choir"), ValueError, 'unknown program "Choir"'),
        (lambda: halvo.Processor(44100, program=16), ValueError, "out of range 0..15"),
        (lambda: halvo.Processor(44100, mode="fast"), ValueError, 'unknown mode "fast"'),
        (lambda: halvo.Processor(44100, alignment="fixed", mode="precise"), ValueError,
         "runs classic only"),
        (lambda: halvo.Processor(44100, Gain=0.5), ValueError, 'no parameter named "Gain"'),
        (lambda: p.set("Mix", 1.5), ValueError, "out of range 0..1"),
        (lambda: p.set("Mix", "all"), TypeError, ""),
        (lambda: p.process(np.zeros(8)), TypeError, "float32"),
        (lambda: p.process(np.zeros((8, 3), np.float32)), ValueError, "1 or 2 channels"),
        (lambda: p.process(np.zeros((2, 2, 2), np.float32)), ValueError, "(2, 2, 2)"),
        (lambda: p.load_state(b"not a state"), ValueError, "not a Halvo state (11 bytes)"),
        (lambda: halvo.render_file(missing, out), OSError, f"input {missing} does not exist"),
        (lambda: halvo.render_file(str(broken), out), OSError, "not a sound file"),
        (lambda: halvo.render_file(str(path), str(path)), OSError, "is the input file"),
        (lambda: halvo.render_file(str(path), str(tmp_path / "no" / "o.wav")), OSError,
         "does not exist"),
        (lambda: halvo.render_file(str(path), out, notes=[("H9", 0, 1)]), ValueError, "a note is"),
        (lambda: halvo.render_file(str(path), out, format="mp3"), ValueError, 'unknown format "mp3"'),
        (lambda: halvo.render_file(str(path), out, midi=missing), OSError, missing),
    ]
    for fn, kind, text in cases:
        got, message = call(fn)
        assert got is not None and issubclass(got, kind), (text, got, message)
        assert text in message and "\n" not in message, (text, message)
    assert not (tmp_path / "out.wav").exists()
    assert sorted(f.name for f in tmp_path.iterdir()) == ["broken.wav", "voice.wav"]
