"""Builds the extension with the project's CMake; the rest of the package is in pyproject.toml."""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def library_version():
    """The version CMake gives the library, which kivpkg --version and __version__ report."""
    found = re.search(r"project\(kiv_package VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    if found is None:
        sys.exit("setup.py: no project(kiv_package VERSION ...) in CMakeLists.txt")
    return found.group(1)


class CMakeBuild(build_ext):
    """Configures and builds the Python module alone (library static, no tests or tools) and puts
    it where setuptools packs the extension. Extra CMake arguments come from CMAKE_ARGS."""

    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DBUILD_SHARED_LIBS=OFF",
            "-DKIV_PACKAGE_BUILD_PYTHON=ON",
            "-DKIV_PACKAGE_BUILD_TESTS=OFF",
            "-DKIV_PACKAGE_BUILD_TOOLS=OFF",
            "-DKIV_PACKAGE_INSTALL=OFF",
        ] + shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        command = ["cmake", "--build", str(build), "--target", "_kiv_package"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            command.append(f"-j{self.parallel or os.cpu_count() or 1}")
        subprocess.run(command, check=True)
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        built = build / "python" / "kiv_package" / target.name
        if not built.is_file():
            sys.exit(f"setup.py: CMake built no {built} (are pybind11-dev and python3-dev installed?)")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=library_version(),
    ext_modules=[Extension("kiv_package._kiv_package", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Not build/, where the project's own CMake build usually is.
    options={"build": {"build_base": "build-wheel"}, "egg_info": {"egg_base": "build-wheel"}},
)
