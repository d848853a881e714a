"""Builds the extension module through the project's CMake build: the library and the module
are compiled with the flags the programs are (no fused multiply-add, no host-specific code), so
the package decodes exactly as fskdemod does. Runs in place in a source tree (pip builds a
local folder in place): the C++ sources are the folder above this one."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

# Checked before anything is built: pip with --no-build-isolation uses the packages of the
# Python that runs it, and one that is not Debian's (pyenv, conda, a venv made without
# --system-site-packages) lacks Debian's numpy and pybind11.
try:
    import numpy  # noqa: F401
    import pybind11
except ImportError as missing:
    sys.exit(f"fskdemod: building needs numpy and pybind11 in the Python that runs pip "
             f"({sys.executable}), which has no {missing.name}. Make the environment from "
             f"Debian's Python, which has them: /usr/bin/python3 -m venv --system-site-packages "
             f".venv (after apt-get install python3-numpy python3-pybind11), or install them "
             f"into this one: pip install numpy pybind11")
from setuptools import Extension, setup  # noqa: E402
from setuptools.command.build_ext import build_ext  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent


def version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(fskdemod VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (SOURCE / "CMakeLists.txt").is_file():
            sys.exit(f"fskdemod: {SOURCE / 'CMakeLists.txt'} not found: the package builds "
                     "from a source tree (pip install --no-build-isolation ./python)")
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("fskdemod: cmake not found (apt-get install cmake)")
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        out = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent
        subprocess.run([cmake, "-S", str(SOURCE), "-B", str(build),
                        "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_SHARED_LIBS=OFF",
                        "-DFSKDEMOD_TESTS=OFF", "-DFSKDEMOD_FSKRX=OFF", "-DFSKDEMOD_PYTHON=ON",
                        f"-DPython_EXECUTABLE={sys.executable}",
                        f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
                        f"-DFSKDEMOD_PYTHON_OUTPUT_DIR={out}"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run([cmake, "--build", str(build), "--target", "_fskdemod", "-j", jobs],
                       check=True)


setup(version=version(), ext_modules=[Extension("fskdemod._fskdemod", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
