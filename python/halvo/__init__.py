"""Halvo, the voice changer: a Processor over NumPy arrays and render_file over sound files.

    import halvo, numpy
    p = halvo.Processor(44100, program="MaleToFemale", Formant=0.6)
    out = p.process(samples)          # float32, shape (frames,) or (frames, channels)
    halvo.render_file("in.wav", "out.wav", program="Robotic", notes=[("C4", 0.5, 2.0)])

Errors are ValueError, TypeError or OSError (halvo.FileError) with one-line messages.
"""
import os

from ._halvo import FileError, Processor, parameters, programs
from ._halvo import render_file as _render_file

__all__ = ["FileError", "Processor", "parameters", "programs", "render_file"]


def render_file(input, output, **options):
    return _render_file(os.fspath(input), os.fspath(output), **options)


# A module-level function of a package, so that process pools and clusters can send it.
render_file.__doc__ = _render_file.__doc__
