"""Changes the voice in every sound file under a folder, spread over a Dask cluster.

    PYTHONPATH=build/linux/python python3 python/examples/render_folder.py IN_DIR OUT_DIR

Each file is one task; halvo releases the interpreter lock while it renders, so a worker's
threads run side by side, and the same code runs on a cluster of many machines.
"""
import sys
from pathlib import Path

from dask.distributed import Client, LocalCluster

import halvo

SOUND_FILES = {".wav", ".flac", ".ogg", ".oga", ".aif", ".aiff"}


def render_folder(client, source, target, **settings):
    """Renders source/**/NAME to target/**/NAME; answers {output: frames}."""
    inputs = sorted(p for p in Path(source).rglob("*") if p.suffix.lower() in SOUND_FILES)
    outputs = [Path(target) / p.relative_to(source) for p in inputs]
    for output in outputs:
        output.parent.mkdir(parents=True, exist_ok=True)
    futures = client.map(halvo.render_file, [str(p) for p in inputs],
                         [str(p) for p in outputs], **settings)
    return {str(o): r["frames"] for o, r in zip(outputs, client.gather(futures))}


if __name__ == "__main__":
    with LocalCluster(n_workers=2, threads_per_worker=2) as cluster, Client(cluster) as client:
        done = render_folder(client, sys.argv[1], sys.argv[2], program="Robotic")
    print(f"{len(done)} files rendered")
