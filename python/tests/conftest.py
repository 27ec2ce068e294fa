"""Shared fixtures: the module under test and the build tree whose programs the tests run, the
packages the tests read."""

import os
import pathlib
import subprocess
import sysconfig

import pytest

import kiv_package

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
# The module under test: the build tree's (<build>/python/kiv_package/) or an installed one.
MODULE_DIR = pathlib.Path(kiv_package.__file__).resolve().parent
INSTALLED = str(MODULE_DIR.parent) in {sysconfig.get_path("purelib"), sysconfig.get_path("platlib")}
# The build tree with the fixture writer and kivpkg: KIV_BUILD_DIR (set when testing an installed
# module), or the one the module was loaded from.
BUILD_DIR = pathlib.Path(os.environ.get("KIV_BUILD_DIR") or MODULE_DIR.parents[1]).resolve()
PYTHON_BUILD_DIR = BUILD_DIR / "python"


def minimal_package():
    """The smallest valid package: one tile, nothing else."""
    return kiv_package.Application(compiler_version="kivc 1.0", tiles=[kiv_package.TileImage(physical_tile=0)])


@pytest.fixture(scope="session")
def fixtures(tmp_path_factory):
    """Directory of the packages the tests read. rich.kivpkg (every field set), not_utf8.kivpkg,
    schema_enum.kivpkg, foreign_header.kivpkg and foreign_header_not_utf8.kivpkg come from Cap'n Proto's builders
    (write_python_fixtures.cpp); the others are made here."""
    directory = tmp_path_factory.mktemp("fixtures")
    subprocess.run([str(PYTHON_BUILD_DIR / "write_python_fixtures"), str(directory)], check=True)
    kiv_package.write(minimal_package(), directory / "minimal.kivpkg")
    # No tiles: the first rule validation checks.
    kiv_package.write(kiv_package.Application(), directory / "no_tiles.kivpkg", validate=False)
    return directory


@pytest.fixture(scope="session")
def example(tmp_path_factory):
    """The bundled example package, written by build/write_example when it is not there yet."""
    bundled = SOURCE_DIR / "examples" / "example.kivpkg"
    if bundled.is_file():
        return bundled
    path = tmp_path_factory.mktemp("example") / "example.kivpkg"
    subprocess.run([str(BUILD_DIR / "write_example"), str(path)], check=True)
    return path


@pytest.fixture
def rich(fixtures):
    """A package with every section filled, read afresh for each test (records can be changed)."""
    return kiv_package.read(fixtures / "rich.kivpkg")


def module_environment():
    """The environment a child Python needs to import the module under test."""
    env = dict(os.environ)
    if not INSTALLED:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(MODULE_DIR.parent), env.get("PYTHONPATH")]))
    return env


def use_module_for_mypy(monkeypatch):
    """mypy run in this process sees the module under test: an installed one on its own, the build
    tree's through MYPYPATH (which must not name site-packages)."""
    if not INSTALLED:
        monkeypatch.setenv("MYPYPATH", str(MODULE_DIR.parent))
