"""cmake --install puts the module where the interpreter finds packages under the prefix; the suite run
by tests/wheel/run.py tests the module the wheel installed."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from conftest import BUILD_DIR


@pytest.mark.skipif(shutil.which("cmake") is None, reason="needs cmake")
def test_the_installed_module_imports_and_reads(fixtures, tmp_path):
    cache = (BUILD_DIR / "CMakeCache.txt").read_text()
    site = re.search(r"^KIV_PACKAGE_PYTHON_INSTALL_DIR:\w+=(.*)$", cache, re.M).group(1)
    subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(tmp_path), "--component", "python"],
                   check=True, capture_output=True)
    package = tmp_path / site / "kiv_package"
    assert {"__init__.pyi", "py.typed"} <= {p.name for p in package.iterdir()}
    child = subprocess.run(
        [sys.executable, "-c", "import sys, kiv_package; print(kiv_package.__file__); "
                               "print(len(kiv_package.read(sys.argv[1]).tiles))", str(fixtures / "rich.kivpkg")],
        env={"PYTHONPATH": str(tmp_path / site)}, capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    assert child.stdout == f"{package / '__init__.py'}\n2\n"


@pytest.mark.skipif("KIV_MODULE_UNDER_TEST" not in os.environ, reason="run by tests/wheel/run.py")
def test_the_suite_tests_the_installed_module():
    import kiv_package

    installed = pathlib.Path(os.environ["KIV_MODULE_UNDER_TEST"])
    assert pathlib.Path(kiv_package.__file__).resolve().parent == installed
    assert pathlib.Path(kiv_package._kiv_package.__file__).resolve().parent == installed
