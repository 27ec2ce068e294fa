"""size() and size_diff(): the figures kivpkg size --json writes, for packages valid or not."""

import json
import subprocess

import pytest

import kiv_package
from conftest import BUILD_DIR

WINDOW = 0x9C000
HOSTILE = 'a,"b"\nc<d>'


def package(code=0x1000, weight=0x100):
    """Two tiles, a hostile name on both, two overlapping slices (so it does not validate)."""
    k = kiv_package
    app = k.Application(compiler_version="kivc 1.0")
    app.tiles = [
        k.TileImage(physical_tile=4, segments=[k.Segment(address=0x4C000, memory_size=code, data=bytes(code // 2))]),
        k.TileImage(physical_tile=5),
    ]
    app.inputs = [k.Binding(name=HOSTILE, dtype="u8", shape=[0x30], slices=[
        k.RegionSlice(tile=4, tile_address=0x60000, file_offset=0, size=0x10),
        k.RegionSlice(tile=5, tile_address=0x60000, file_offset=0x10, size=0x20),
        k.RegionSlice(tile=5, tile_address=0x60010, file_offset=0x30, size=0x20),
    ])]
    app.weights = [k.Binding(name="w", dtype="u8", shape=[weight], slices=[
        k.RegionSlice(tile=5, tile_address=0x70000, file_offset=0, size=weight)])]
    return app


def as_dict(record):
    """A result record as the JSON writer has it: every described field, lists and records inside."""
    if isinstance(record, list):
        return [as_dict(item) for item in record]
    if record is None or isinstance(record, (int, float, str)):
        return record
    names = [name for name in dir(type(record)) if isinstance(getattr(type(record), name), property)]
    return {name: as_dict(getattr(record, name)) for name in names}


def kivpkg_json(*args):
    out = subprocess.run([str(BUILD_DIR / "kivpkg"), "size", "--json", *args], check=True, capture_output=True)
    return json.loads(out.stdout)


def test_size_has_the_figures_of_kivpkg_json(tmp_path):
    app = package()
    path = tmp_path / "p.kivpkg"
    kiv_package.write(app, path, validate=False)
    for by in [("kind", "name"), ("tile", "region", "symbol"), ("segment",)]:
        table = kiv_package.size(app, by=by)
        assert as_dict(table) == kivpkg_json(str(path), "-d", ",".join(by))["size"]
    table = kiv_package.size(app)
    assert table.dimensions == ["kind", "name"]
    assert table.overlapping_bytes == 0x10
    assert table.total.memory_bytes == 2 * WINDOW
    rows = {tuple(row.path): row for row in table.rows}
    assert rows[("input", HOSTILE)].memory_bytes == 0x10 + 0x30
    assert rows[("input", HOSTILE)].tiles == 2


def test_size_diff_has_the_figures_of_kivpkg_json(tmp_path):
    old, new = package(), package(code=0x1800, weight=0x180)
    kiv_package.write(old, tmp_path / "old.kivpkg", validate=False)
    kiv_package.write(new, tmp_path / "new.kivpkg", validate=False)
    diff = kiv_package.size_diff(old, new, by=("tile", "kind"))
    assert as_dict(diff) == kivpkg_json(str(tmp_path / "new.kivpkg"), "--baseline", str(tmp_path / "old.kivpkg"),
                                        "-d", "tile,kind")["diff"]
    rows = {tuple(row.path): row for row in diff.rows}
    assert rows[("4", "segment")].delta_bytes == 0x800
    assert rows[("5", "free")].delta_bytes == -0x80
    assert rows[("5", "free")].change == "shrunk"
    assert diff.tiles[0].physical_tile == 4
    assert diff.total.delta_bytes == sum(row.delta_bytes for row in diff.rows if len(row.path) == 1)
    same = kiv_package.size_diff(old, old)
    assert {row.change for row in same.rows} == {"same"}


def test_by_takes_known_dimensions_only():
    app = package()
    with pytest.raises(kiv_package.ArgumentError, match="unknown dimension 'colour'"):
        kiv_package.size(app, by=("kind", "colour"))
    with pytest.raises(kiv_package.ArgumentError, match="no dimension"):
        kiv_package.size(app, by=())
    with pytest.raises(TypeError, match="sequence of str"):
        kiv_package.size(app, by="kind")
    with pytest.raises(TypeError):
        kiv_package.size_diff(app, None)
