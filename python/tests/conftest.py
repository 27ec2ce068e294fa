"""Shared fixtures: the build tree the module was loaded from, the packages the tests read."""

import os
import pathlib
import subprocess

import pytest

import kiv_package

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
# The module sits in <build>/python/kiv_package/; the fixture writer next to the package.
PYTHON_BUILD_DIR = pathlib.Path(kiv_package.__file__).resolve().parents[1]
BUILD_DIR = PYTHON_BUILD_DIR.parent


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
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(PYTHON_BUILD_DIR), env.get("PYTHONPATH")]))
    return env
