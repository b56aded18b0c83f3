# The README's Dask example on a local cluster of two worker processes: every file of a folder
# tree rendered, under its relative path, to the bytes one render_file call gives.
import shutil
import sys

import pytest

import halvo
from conftest import SOURCE, VOICE

distributed = pytest.importorskip("dask.distributed")
sys.path.insert(0, str(SOURCE / "python" / "examples"))
from render_folder import render_folder  # noqa: E402


def test_example_spreads_a_folder_over_two_workers(tmp_path):
    source = tmp_path / "in"
    (source / "take2").mkdir(parents=True)
    names = ["a.wav", "b.wav", "take2/c.wav"]
    for name in names:
        shutil.copyfile(VOICE, source / name)
    (source / "notes.txt").write_text("not a sound file")

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            assert len(client.run(lambda: None)) == 2
            done = render_folder(client, source, tmp_path / "out", program="Toys", Pitch=0.75)

    assert sorted(done) == sorted(str(tmp_path / "out" / n) for n in names)
    expected = tmp_path / "expected.wav"
    halvo.render_file(str(VOICE), str(expected), program="Toys", Pitch=0.75)
    for name in names:
        assert (tmp_path / "out" / name).read_bytes() == expected.read_bytes(), name
