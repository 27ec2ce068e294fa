"""Packages that do not validate: read as they stand, judged on demand, written only when asked."""

import io
import pickle

import numpy
import pytest

import kiv_package
from test_edit import small_package


def overlapping_segments(app):
    app.tiles[0].segments.append(kiv_package.Segment(address=0x4C080, memory_size=0x100))


def slice_outside_memory(app):
    app.inputs[0].slices[0].tile_address = 0xF0000  # the window ends at 0xE8000


def bad_host_call(app):
    app.host_exchange.calls[0].inputs[0].page_offset = 0xFF8  # 16 bytes from there pass the page's 0x1000


def unknown_tile_in_a_plan(app):
    app.profile_tiles.append(kiv_package.TileProfilePlan(physical_tile=5))


# Each fault, its rule and the records lint names for it (an overlap names both segments).
BROKEN = [
    (overlapping_segments, "segment-overlap",
     ["tiles[physical_tile=0].segments[0]", "tiles[physical_tile=0].segments[1]"]),
    (slice_outside_memory, "binding-slice-outside-window", ['inputs[name="x"].slices[0]']),
    (bad_host_call, "host-slice-outside-page", ['host_exchange.calls[name="run"].inputs[0]']),
    (unknown_tile_in_a_plan, "profile-plan-unknown-tile", ["profile_tiles[physical_tile=5]"]),
]


def broken(breaking):
    app = small_package()
    breaking(app)
    return app


@pytest.mark.parametrize("breaking, rule, records", BROKEN, ids=[b[1] for b in BROKEN])
def test_a_broken_package_reads_unvalidated_and_each_judge_names_its_fault(tmp_path, breaking, rule, records):
    app = broken(breaking)
    data = app.to_bytes(validate=False)
    (tmp_path / "broken.kivpkg").write_bytes(data)
    assert kiv_package.read_unvalidated(data) == app
    assert kiv_package.read_unvalidated(tmp_path / "broken.kivpkg") == app

    with pytest.raises(kiv_package.PackageError) as refused:
        app.validate()
    assert refused.value.kind == "Invalid"
    errors = [f for f in kiv_package.lint(app) if f.severity == "error"]
    assert [(f.rule, f.record) for f in errors] == [(rule, record) for record in records]
    assert errors[0].message == str(refused.value)
    # Of bytes, lint adds only what the file can tell, and this file has nothing to add.
    assert kiv_package.lint(data) == kiv_package.lint(app)
    with pytest.raises(kiv_package.PackageError) as read_error:
        kiv_package.read(data)
    assert read_error.value.debug == refused.value.debug


@pytest.mark.parametrize("breaking", [b[0] for b in BROKEN], ids=[b[1] for b in BROKEN])
def test_a_broken_package_is_written_only_when_asked(tmp_path, breaking):
    app = broken(breaking)
    with pytest.raises(kiv_package.PackageError) as refused:
        app.validate()
    path = tmp_path / "out.kivpkg"
    path.write_bytes(b"earlier")
    stream = io.BytesIO()
    for write in (lambda: kiv_package.write(app, path), lambda: kiv_package.write(app, stream), app.to_bytes):
        with pytest.raises(kiv_package.PackageError) as caught:
            write()
        assert (caught.value.kind, caught.value.debug) == (refused.value.kind, refused.value.debug)
    assert path.read_bytes() == b"earlier" and stream.getvalue() == b""
    assert [p.name for p in tmp_path.iterdir()] == ["out.kivpkg"]

    kiv_package.write(app, path, validate=False)
    kiv_package.write(app, stream, validate=numpy.False_)
    assert path.read_bytes() == stream.getvalue() == app.to_bytes(validate=False)
    assert kiv_package.read_unvalidated(path) == app
    # Pickling never validates: a package being mended crosses processes as it stands.
    assert pickle.loads(pickle.dumps(app)) == app


@pytest.mark.parametrize("source, kind", [
    (lambda f: f / "foreign_header.kivpkg", "Invalid"),
    (lambda f: f / "foreign_header_not_utf8.kivpkg", "Invalid"),
    (lambda f: (f / "minimal.kivpkg").read_bytes()[:-8], "Capnp"),
    (lambda f: b"", "Capnp"),
    (lambda f: f / "not_utf8.kivpkg", "Utf8"),
    (lambda f: f / "schema_enum.kivpkg", "SchemaEnum"),
], ids=["foreign header", "foreign header and text not UTF-8", "truncated", "empty", "not UTF-8", "enumerant outside the schema"])
def test_what_does_not_decode_is_raised_as_read_raises_it(fixtures, source, kind):
    with pytest.raises(kiv_package.PackageError) as read_error:
        kiv_package.read(source(fixtures))
    with pytest.raises(kiv_package.PackageError) as caught:
        kiv_package.read_unvalidated(source(fixtures))
    assert caught.value.kind == kind
    assert (caught.value.debug, str(caught.value)) == (read_error.value.debug, str(read_error.value))


def test_the_foreign_header_is_the_incompatible_header_error(fixtures):
    with pytest.raises(kiv_package.PackageError, match="incompatible package header"):
        kiv_package.read_unvalidated(fixtures / "foreign_header.kivpkg")
    assert [f.rule for f in kiv_package.lint(fixtures / "foreign_header.kivpkg")] == ["header-mismatch"]


def test_a_missing_file_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        kiv_package.read_unvalidated(tmp_path / "missing.kivpkg")
    assert caught.value.kind == "Io" and caught.value.filename == str(tmp_path / "missing.kivpkg")


def test_lint_of_an_application_leaves_out_what_only_the_file_tells(fixtures):
    data = (fixtures / "minimal.kivpkg").read_bytes() + bytes(8)
    assert [f.rule for f in kiv_package.lint(data)] == ["trailing-bytes"]
    assert kiv_package.lint(kiv_package.read_unvalidated(data)) == []
    # The same options apply as to a file.
    example_like = small_package()
    assert [f.rule for f in kiv_package.lint(example_like, max_usage=0.0001)] == ["tile-memory-usage"]



def test_lint_of_an_application_finds_what_only_its_encoding_shows():
    # from_dict takes a step kind outside the enumeration; only the bytes it writes show it.
    data = small_package().to_dict()
    data["profile_tiles"].append({"physical_tile": 0, "steps": [{"kind": 7}]})
    app = kiv_package.from_dict(data)
    with pytest.raises(kiv_package.PackageError) as raised:
        app.validate()
    assert raised.value.kind == "SchemaEnum"
    findings = kiv_package.lint(app)
    assert [(f.rule, f.message) for f in findings] == [("unreadable", str(raised.value))]
