"""Building and changing packages from Python, and writing them back."""

import copy
import errno
import json
import pickle
import resource
import subprocess

import numpy
import pytest

import kiv_package
from conftest import BUILD_DIR, PYTHON_BUILD_DIR

KIVPKG = str(BUILD_DIR / "kivpkg")


def small_package():
    """A valid package built from nothing: one tile, one input, one output, one host call."""
    return kiv_package.Application(
        compiler_version="kivc test",
        tiles=[kiv_package.TileImage(physical_tile=0, segments=[
            kiv_package.Segment(address=0x4C000, memory_size=0x100, data=b"\x01\x02\x03", flags=5)])],
        inputs=[kiv_package.Binding(name="x", dtype="f32", shape=[4], slices=[
            kiv_package.RegionSlice(tile=0, tile_address=0x60000, size=16)])],
        outputs=[kiv_package.Binding(name="y", dtype="f32", shape=[4], slices=[
            kiv_package.RegionSlice(tile=0, tile_address=0x60010, size=16)])],
        host_exchange=kiv_package.HostExchange(
            pages=[kiv_package.HostPage(index=0, size=0x1000)], attach_order=[0],
            calls=[kiv_package.HostCall(name="run", inputs=[kiv_package.HostSlice(page=0, page_offset=0x100, size=16)],
                                        input_batch_ends=[1])]),
        debug_symbols=[kiv_package.DebugSymbol(name="main", address=0x4C000)],
    )


def test_a_package_built_from_nothing_reads_back_equal(tmp_path):
    app = small_package()
    app.validate()
    kiv_package.write(app, tmp_path / "a.kivpkg")
    assert kiv_package.read(tmp_path / "a.kivpkg") == app
    assert kiv_package.read(app.to_bytes()) == app
    with open(tmp_path / "b.kivpkg", "wb") as file:
        kiv_package.write(app, file)
    assert (tmp_path / "b.kivpkg").read_bytes() == app.to_bytes()


def test_a_write_that_fails_leaves_the_old_file_whole(tmp_path):
    """Written back to its own path under a file size limit: the package it was read from stays
    as it was, and nothing is left beside it."""
    path = tmp_path / "a.kivpkg"
    kiv_package.write(small_package(), path)
    before = path.read_bytes()
    app = kiv_package.read(path)
    app.tiles[0].segments[0].data = bytes(8192)
    app.tiles[0].segments[0].memory_size = 8192
    # Python ignores SIGXFSZ, so the write fails with EFBIG instead of ending the process.
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, hard))
    try:
        with pytest.raises(kiv_package.PackageError) as caught:
            kiv_package.write(app, path)
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    assert caught.value.kind == "Io" and "EFBIG" in caught.value.debug
    assert (caught.value.errno, caught.value.filename) == (errno.EFBIG, str(path))
    assert path.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == ["a.kivpkg"]


def test_every_record_starts_from_its_defaults():
    assert kiv_package.Application().compiler_version == "0.1.0"
    assert kiv_package.HostCall().invocations == 1
    assert kiv_package.ProfileStep().kind == kiv_package.ProfileStepKind.Exchange
    assert kiv_package.ProfileExchangeActivity().kind == kiv_package.ProfileExchangeActivityKind.Send
    for name in kiv_package.__all__:
        cls = getattr(kiv_package, name)
        if not hasattr(cls, "_fields"):
            continue
        record = cls()
        for field, kind, _ in cls._fields:
            value = getattr(record, field)
            if kind in ("records", "ints"):
                assert value == [], (name, field)
            elif kind == "bytes":
                assert bytes(value) == b"", (name, field)
            elif kind == "str":
                assert value == ("0.1.0" if name == "Application" else ""), (name, field)
            elif kind in ("int", "enum"):
                assert value == (1 if (name, field) == ("HostCall", "invocations") else 0), (name, field)
        assert record == cls() and record == copy.deepcopy(record)


def test_changes_show_in_kivpkg_diff(fixtures, tmp_path):
    app = kiv_package.read(fixtures / "rich.kivpkg")
    app.tiles[0].segments[1].data = numpy.arange(4, dtype=numpy.uint8)
    app.outputs[0].name = "renamed"
    app.inputs[0].slices[0].size = 8
    app.inputs[0].slices = app.inputs[0].slices[:1] + [copy.copy(app.inputs[0].slices[0])]
    kiv_package.write(app, tmp_path / "b.kivpkg")
    again = kiv_package.read(tmp_path / "b.kivpkg")
    assert again == app and bytes(again.tiles[0].segments[1].data) == bytes(range(4))
    diff = subprocess.run([KIVPKG, "diff", "--json", str(fixtures / "rich.kivpkg"), str(tmp_path / "b.kivpkg")],
                          capture_output=True, text=True)
    paths = {d["path"] for d in json.loads(diff.stdout)["differences"]}
    tile = f"tiles[physical_tile={app.tiles[0].physical_tile}]"
    renamed = {'outputs[name="logits"]', 'outputs[name="renamed"]'}
    assert {f"{tile}.segments[1].data", 'inputs[name="image"].slices[0].size'} | renamed <= paths


def test_lists_are_real_lists_and_fields_take_what_they_are_given():
    tile = kiv_package.TileImage()
    segments = tile.segments
    segments.append(kiv_package.Segment(address=1))
    segments.insert(0, kiv_package.Segment(address=0))
    assert [s.address for s in tile.segments] == [0, 1]
    tile.segments = tile.segments + [kiv_package.Segment(address=2)]
    assert [s.address for s in tile.segments[1:]] == [1, 2]
    tile.segments = (kiv_package.Segment(address=9),)
    assert type(tile.segments) is list and tile.segments[0].address == 9
    segment = tile.segments[0]
    segment.flags = 7  # the element is the record the list holds, not a copy
    assert tile.segments[0].flags == 7


def test_numpy_integers_and_arrays_stand_for_ints_and_lists():
    segment = kiv_package.Segment(address=numpy.uint32(5), memory_size=numpy.int64(16))
    assert (segment.address, segment.memory_size) == (5, 16)
    binding = kiv_package.Binding(shape=numpy.array([1, 2]))
    binding.slices = numpy.array([kiv_package.RegionSlice(size=4)], dtype=object)
    assert binding.shape == [1, 2] and type(binding.shape[0]) is int and binding.slices[0].size == 4
    binding.shape = numpy.array([3], dtype=numpy.uint8)
    binding.shape.append(numpy.int32(4))
    shape = kiv_package.Application(inputs=[binding]).to_dict()["inputs"][0]["shape"]
    assert shape == [3, 4] and type(shape[1]) is int
    assert kiv_package.Binding(shape=[3, 4], slices=[kiv_package.RegionSlice(size=4)]) == binding


def test_segment_bytes_are_copied_in_and_shared_between_segments(rich):
    source = bytearray(b"abcd")
    segment = kiv_package.Segment(data=source)
    source[0] = ord("z")
    assert bytes(segment.data) == b"abcd" and segment.data.readonly
    segment.data = memoryview(b"0123456789")[2:5]
    assert bytes(segment.data) == b"234"
    # A read segment's bytes move to another segment without a copy.
    other = kiv_package.Segment(data=rich.tiles[0].segments[0].data)
    address = numpy.frombuffer(other.data, dtype=numpy.uint8).__array_interface__["data"][0]
    assert address == numpy.frombuffer(rich.tiles[0].segments[0].data, dtype=numpy.uint8).__array_interface__["data"][0]


def test_every_enumeration_field_takes_its_members_names_as_json_does():
    enum_fields = [(cls, field, members) for cls in map(lambda n: getattr(kiv_package, n), kiv_package.__all__)
                   if hasattr(cls, "_fields") for field, kind, members in cls._fields if kind == "enum"]
    assert {(cls.__name__, field) for cls, field, _ in enum_fields} >= {
        ("ProfileStep", "kind"), ("ProfileExchangeActivity", "kind")}
    for cls, field, members in enum_fields:
        for member in members:
            record = cls(**{field: member.name})
            assert getattr(record, field) is member, (cls, member)
            assert record == cls(**{field: member}) == cls(**{field: int(member)})
            setattr(record, field, members(0).name)
            setattr(record, field, member.name)
            assert getattr(record, field) is member
        with pytest.raises(ValueError, match=rf"^{cls.__name__}.{field}: 'bogus' is not a {members.__name__}; "
                                             rf"one of {members(0).name} \(0\), "):
            cls(**{field: "bogus"})
        with pytest.raises(TypeError, match=rf"^{cls.__name__}.{field}: expected int or str, got float$"):
            cls(**{field: 1.0})
    # The names JSON and from_dict take.
    step = kiv_package.from_dict({"profile_tiles": [{"steps": [{"kind": "Compute", "exchange_activities": [
        {"kind": "Receive"}]}]}]}).profile_tiles[0].steps[0]
    assert step == kiv_package.ProfileStep(kind="Compute", exchange_activities=[
        kiv_package.ProfileExchangeActivity(kind="Receive")])


@pytest.mark.parametrize("make, error, message", [
    (lambda: kiv_package.Segment(address=-1), ValueError, "Segment.address: -1 is not an unsigned 32-bit number"),
    (lambda: kiv_package.HostPage(size=1 << 64), ValueError, "is not an unsigned 64-bit number"),
    (lambda: kiv_package.Segment(address="0x4c000"), TypeError, "Segment.address: expected int, got str"),
    (lambda: kiv_package.Segment(adress=0), TypeError, "Segment() has no field 'adress'"),
    (lambda: kiv_package.TileImage(kiv_package.Segment()), TypeError,
     "TileImage() takes its fields by keyword only, not 1 positional argument"),
    (lambda: kiv_package.Segment(data=numpy.arange(8, dtype=numpy.uint8)[::2]), TypeError,
     "Segment.data: expected a contiguous bytes-like object, got ndarray"),
    (lambda: kiv_package.TileImage(segments=[kiv_package.Segment(), 5]), TypeError,
     "TileImage.segments[1]: expected Segment, got int"),
    (lambda: kiv_package.Binding(shape=[1, -2]), ValueError, "Binding.shape[1]: -2 is not an unsigned 32-bit number"),
    (lambda: kiv_package.Application(host_exchange=[]), TypeError, "Application.host_exchange: expected HostExchange"),
    # What the reader would refuse cannot be held: a kind the schema lacks, by construction,
    # assignment or unpickling.
    (lambda: kiv_package.ProfileStep(kind=7), ValueError, "ProfileStep.kind: 7 is not a ProfileStepKind"),
    (lambda: setattr(kiv_package.ProfileExchangeActivity(), "kind", numpy.uint16(5)), ValueError,
     "ProfileExchangeActivity.kind: 5 is not a ProfileExchangeActivityKind"),
    (lambda: kiv_package.ProfileStep.__new__(kiv_package.ProfileStep).__setstate__(
        tuple(9 if name == "kind" else value for name, value in zip(
            [f[0] for f in kiv_package.ProfileStep._fields], kiv_package.ProfileStep().__getstate__()))), ValueError,
     "ProfileStep.kind: 9 is not"),
    (lambda: kiv_package.Segment(flags=True), TypeError, "Segment.flags: expected int, got bool"),
])
def test_wrong_values_are_refused_with_their_place(make, error, message):
    with pytest.raises(error) as raised:
        make()
    assert message in str(raised.value)


def test_a_bad_item_appended_to_a_list_is_named_when_written():
    app = small_package()
    app.tiles[0].segments.append("segment")
    with pytest.raises(TypeError, match=r"Application.tiles\[0\].segments\[1\]: expected Segment, got str"):
        app.to_bytes()


def test_validate_raises_what_reading_would(tmp_path):
    with pytest.raises(kiv_package.PackageError) as raised:
        kiv_package.Application().validate()
    assert raised.value.debug == 'Invalid("application has no tiles")'
    app = small_package()
    app.tiles[0].segments[0].memory_size = 2  # shorter than its 3 bytes of data
    with pytest.raises(kiv_package.PackageError) as raised:
        app.validate()
    with pytest.raises(kiv_package.PackageError) as read_error:
        kiv_package.read(app.to_bytes(validate=False))
    assert raised.value.debug == read_error.value.debug


def test_copies_and_pickles(fixtures):
    app = kiv_package.read(fixtures / "rich.kivpkg")
    shallow = copy.copy(app)
    assert shallow.tiles is app.tiles
    deep = copy.deepcopy(app)
    deep.tiles[0].physical_tile = 99
    assert app.tiles[0].physical_tile == 7 and deep != app
    assert pickle.loads(pickle.dumps(app)) == app
    # A package under construction pickles too, although it would not read yet.
    unfinished = kiv_package.Application(compiler_version="wip")
    assert pickle.loads(pickle.dumps(unfinished)) == unfinished
    segment = app.tiles[0].segments[0]
    # Every protocol: the oldest two once aborted the interpreter for a record.
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        for record in (app, segment, app.profile_tiles[0], app.host_exchange):
            again = pickle.loads(pickle.dumps(record, protocol))
            assert type(again) is type(record) and again == record, (protocol, type(record))


def test_to_dict_is_the_json_dump_and_from_dict_reverses_it(fixtures, example):
    for path in (fixtures / "rich.kivpkg", example):
        app = kiv_package.read(path)
        dump = subprocess.run([KIVPKG, "dump", "--json", "--with-data", str(path)],
                              capture_output=True, text=True, check=True)
        assert app.to_dict() == json.loads(dump.stdout)
        assert kiv_package.from_dict(app.to_dict()) == app


@pytest.mark.parametrize("data, error, message", [
    ({"tiles": [{"segments": [{"address": -1}]}]}, ValueError,
     "tiles[0].segments[0].address: expected an unsigned 32-bit number, got -1"),
    ({"tiles": [{"adress": 0}]}, ValueError, "tiles[0].adress: unknown field"),
    ({"tiles": [{"segments": [{"data_size": 4}]}]}, ValueError,
     "tiles[0].segments[0].data_size: 4 bytes, but data_base64 is absent"),
    ({"profile_tiles": [{"steps": [{"kind": "Computing"}]}]}, ValueError,
     "profile_tiles[0].steps[0].kind: expected one of"),
])
def test_from_dict_names_the_path_of_a_fault(data, error, message):
    with pytest.raises(error) as raised:
        kiv_package.from_dict(data)
    assert message in str(raised.value)


def test_mypy_accepts_an_editing_script(tmp_path, monkeypatch):
    mypy = pytest.importorskip("mypy.api")
    monkeypatch.setenv("MYPYPATH", str(PYTHON_BUILD_DIR))
    script = tmp_path / "edit.py"
    script.write_text('''
import kiv_package

app = kiv_package.read("a.kivpkg")
app.outputs[0].name = "logits"
app.tiles[0].segments[0].data = b"\\x00" * 16
app.tiles.append(kiv_package.TileImage(physical_tile=3, segments=[kiv_package.Segment(address=0x4C000)]))
size: int = len(app.tiles[0].segments[0].data)
app.host_exchange.calls[0].input_batch_ends = [1, 2]
app.validate()
kiv_package.write(app, "b.kivpkg")
again: kiv_package.Application = kiv_package.from_dict(app.to_dict())
raw: bytes = again.to_bytes()
broken = kiv_package.read_unvalidated(raw)
kiv_package.write(broken, "c.kivpkg", validate=False)
findings: list[kiv_package.Finding] = kiv_package.lint(broken) + kiv_package.lint(broken.to_bytes(validate=False))
''')
    stdout, stderr, status = mypy.run(["--strict", "--no-incremental", str(script)])
    assert status == 0, stdout + stderr


class ChangesOnIndex:
    """An int whose conversion runs `change` first, as Python code run mid-walk may."""

    def __init__(self, value, change):
        self.value, self.change = value, change

    def __index__(self):
        self.change()
        return self.value


def test_to_dict_and_from_dict_keep_what_they_walk_when_python_changes_it():
    app = kiv_package.Application()
    # The record walked is dropped from the package while its fields are still being read.
    app.host_exchange = kiv_package.HostExchange(
        attach_order=[ChangesOnIndex(7, lambda: setattr(app, "host_exchange", kiv_package.HostExchange()))],
        calls=[kiv_package.HostCall(name=f"call {i}") for i in range(3)])
    exchange = app.to_dict()["host_exchange"]
    assert (exchange["attach_order"], [c["name"] for c in exchange["calls"]]) == ([7], ["call 0", "call 1", "call 2"])
    # A list emptied by converting its first item: converted as it was given, nothing read after it was freed.
    shape = []
    shape += [ChangesOnIndex(5, shape.clear), 10**6 + 1, 10**6 + 2]
    assert kiv_package.from_dict({"inputs": [{"shape": shape}]}).inputs[0].shape == [5, 10**6 + 1, 10**6 + 2]
