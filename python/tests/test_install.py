# The README's install command: a virtual environment that sees Debian's NumPy gets the module
# with pip and nothing from the network, and imports it from its own site-packages.
import os
import shutil
import subprocess
import sys

from conftest import BUILD, SOURCE


def test_pip_installs_the_built_module_into_a_virtual_environment(tmp_path):
    venv = tmp_path / "venv"
    # pip builds in the folder it is given: a copy keeps the source tree clean.
    package = tmp_path / "package"
    shutil.copytree(SOURCE / "python", package, ignore=shutil.ignore_patterns(
        "tests", "examples", "build", "*.egg-info", "__pycache__"))
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["HALVO_BUILD_DIR"] = str(BUILD)
    subprocess.run([venv / "bin" / "pip", "install", "-q", "--no-index", "--no-build-isolation",
                    str(package)], check=True, env=env, cwd=tmp_path)
    probe = "import halvo, numpy; print(halvo.__file__); print(halvo.Processor(44100).latency)"
    out = subprocess.run([venv / "bin" / "python", "-c", probe], check=True, env=env,
                         cwd=tmp_path, capture_output=True, text=True).stdout.split()
    assert out[0].startswith(str(venv)) and int(out[1]) > 0
