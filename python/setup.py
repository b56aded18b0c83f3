# The extension is built by the project's CMake build (build/linux, or HALVO_BUILD_DIR), brought
# up to date here, and copied into the package; setuptools compiles nothing itself.
import os
import subprocess
import shutil
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent.parent


class CopyBuiltModule(build_ext):
    def build_extension(self, ext):
        build = Path(os.environ.get("HALVO_BUILD_DIR", SOURCE / "build" / "linux"))
        if not (build / "CMakeCache.txt").exists():
            subprocess.run(["cmake", "--preset", "linux"], cwd=SOURCE, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "halvo_python"], check=True)
        built = build / "python" / "halvo" / ("_halvo" + sysconfig.get_config_var("EXT_SUFFIX"))
        if not built.exists():
            raise RuntimeError(f"{built} was not built (is this the interpreter the build used?)")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(packages=["halvo"], ext_modules=[Extension("halvo._halvo", sources=[])],
      cmdclass={"build_ext": CopyBuiltModule})
