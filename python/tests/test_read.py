"""Reading packages: every source kind, every record and field under its own name."""

import enum
import os
import pathlib
import re
from collections.abc import Sequence

import numpy
import pytest

import kiv_package


def test_bundled_example(example):
    app = kiv_package.read(example)
    assert len(app.tiles) == 1472
    assert [tile.physical_tile for tile in app.tiles[:3]] == [0, 1, 2]
    code, data = app.tiles[5].segments
    assert (code.address, code.memory_size, len(code.data), code.flags) == (0x4C000, 0x2000, 1024, 0x5)
    assert (data.address, data.memory_size, len(data.data), data.flags) == (0x4E000, 0x1000, 256, 0x3)
    assert [call.name for call in app.host_exchange.calls][0] == "load_weights"
    assert list(app.host_exchange.attach_order) == [0, 3, 1, 2]


class PathBytes:
    """An os.PathLike whose path is bytes."""

    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize(
    "as_source",
    [
        pytest.param(str, id="str"),
        pytest.param(pathlib.Path, id="pathlib.Path"),
        pytest.param(PathBytes, id="PathLike of bytes"),
        pytest.param(lambda p: pathlib.Path(p).read_bytes(), id="bytes"),
        pytest.param(lambda p: bytearray(pathlib.Path(p).read_bytes()), id="bytearray"),
        pytest.param(lambda p: memoryview(pathlib.Path(p).read_bytes()), id="memoryview"),
        pytest.param(lambda p: numpy.fromfile(p, dtype=numpy.uint64), id="numpy array of words"),
    ],
)
def test_every_source_kind_reads_the_same_package(fixtures, rich, as_source):
    assert kiv_package.read(as_source(fixtures / "rich.kivpkg")) == rich


@pytest.mark.parametrize("source", [None, 3, 2.5, ["a"], object()], ids=repr)
def test_a_source_of_another_type_is_a_type_error(source):
    with pytest.raises(TypeError):
        kiv_package.read(source)


def test_a_non_contiguous_buffer_is_a_type_error(fixtures):
    words = numpy.fromfile(fixtures / "rich.kivpkg", dtype=numpy.uint8)
    with pytest.raises(TypeError):
        kiv_package.read(words[::2])


def test_every_field_of_every_record(rich):
    app = rich
    assert app.compiler_version == "kivc 2.3 ü"
    assert len(app.tiles) == 2
    tile = app.tiles[0]
    assert (tile.physical_tile, tile.entry_point, tile.command_address, tile.diagnostic_address) == (
        7, 0x4C000, 0x4E000, 0x4E010)
    assert [(s.address, s.memory_size, bytes(s.data), s.flags) for s in tile.segments] == [
        (0x4C000, 0x100, bytes(range(16)), 0x5),
        (0x4C200, 0x20, bytes([0xA0, 0xA1, 0xA2, 0xA3]), 0x3),
        (0x4C400, 0, b"", 0),
    ]
    assert (app.tiles[1].physical_tile, list(app.tiles[1].segments)) == (3, [])

    image = app.inputs[0]
    assert (image.name, image.dtype, list(image.shape)) == ("image", "uint8", [2, 3])
    assert [(s.tile, s.tile_address, s.file_offset, s.size) for s in image.slices] == [
        (7, 0x60000, 0, 4), (3, 0x60000, 4, 2)]
    assert [b.name for b in app.outputs] == ["logits"]
    assert app.weights[0].slices[0].file_offset == 2**64 - 8

    host = app.host_exchange
    assert (host.startup_mark, host.command_page, host.command_offset) == (0x4B495630, 0, 0x40)
    assert [(p.index, p.size) for p in host.pages] == [(0, 0x1000), (1, 0x2000)]
    assert list(host.attach_order) == [1, 0]
    call = host.calls[0]
    assert (call.name, call.command, call.phases, call.invocations) == ("run", 0x10, 2, 3)
    assert [(s.page, s.page_offset, s.file_offset, s.size) for s in call.inputs] == [(1, 0, 0, 6)]
    assert [(s.page, s.page_offset, s.file_offset, s.size) for s in call.outputs] == [
        (1, 0x100, 0, 32), (1, 0x200, 32, 8)]
    assert (list(call.input_batch_ends), list(call.output_batch_ends)) == ([1], [1, 2])

    assert [(e.name, e.command, e.external_syncs) for e in app.entry_points] == [("main", 0x10, 2)]
    assert [(w.offset, w.value) for w in app.device_config_writes] == [(0x100, 0xDEADBEEF)]

    plan = app.profile_tiles[0]
    assert plan.physical_tile == 7
    first, second = plan.steps
    assert (first.local_index, first.phase, first.epoch, first.operation, first.kind, first.kernel) == (
        0, 1, 2, "matmul", kiv_package.ProfileStepKind.Compute, "k_mm")
    assert [(m.name, m.value) for m in first.metadata] == [("m", "64")]
    assert (second.kind, second.exchange_event_cycles) == (kiv_package.ProfileStepKind.Exchange, 5)
    assert [(a.kind, a.start_cycle, a.end_cycle) for a in second.exchange_activities] == [
        (kiv_package.ProfileExchangeActivityKind.Send, 10, 20),
        (kiv_package.ProfileExchangeActivityKind.PartnerBusy, 20, 25),
    ]

    assert [(s.name, s.address) for s in app.debug_symbols] == [
        ("_start", 0x4C000), ("main", 0x4C100), ("main_alias", 0x4C100)]
    assert [(r.physical_tile, r.address, r.size, r.name) for r in app.debug_regions] == [
        (0xFFFFFFFF, 0x4C000, 0x1000, "all_code"), (7, 0x4C000, 0x100, "code"), (7, 0x4C080, 0x10, "hot_loop")]


def test_enumerations_are_int_enums_with_the_schema_names():
    assert issubclass(kiv_package.ProfileStepKind, enum.IntEnum)
    assert {m.name: m.value for m in kiv_package.ProfileStepKind} == {
        "Exchange": 0, "Compute": 1, "Synchronization": 2, "Idle": 3}
    assert issubclass(kiv_package.ProfileExchangeActivityKind, enum.IntEnum)
    assert {m.name: m.value for m in kiv_package.ProfileExchangeActivityKind} == {
        "Send": 0, "Receive": 1, "PartnerBusy": 2}


def test_enumerations_print_as_their_names(rich):
    step = rich.profile_tiles[0].steps[1]
    assert (str(step.kind), f"{step.kind}", f"{step.kind:>10}") == ("Exchange", "Exchange", "  Exchange")
    assert (f"{step.kind:d}", f"{step.kind:#x}", step.kind + 1) == ("0", "0x0", 1)
    assert repr(step.kind) == "<ProfileStepKind.Exchange: 0>"
    assert str(kiv_package.ProfileExchangeActivityKind.PartnerBusy) == "PartnerBusy"


def test_lists_are_python_lists(rich):
    symbols = rich.debug_symbols
    assert type(symbols) is list and isinstance(symbols, Sequence)
    assert len(symbols) == 3
    assert symbols[-1].name == "main_alias"
    assert [s.name for s in symbols[::2]] == ["_start", "main_alias"]
    assert [s.name for s in reversed(symbols)] == ["main_alias", "main", "_start"]
    assert symbols[1] in symbols and symbols.index(symbols[1]) == 1 and symbols.count(symbols[0]) == 1
    assert rich.inputs[0].shape == [2, 3]
    assert rich.inputs[0].shape != [2, 3, 1]
    with pytest.raises(IndexError):
        symbols[3]
    with pytest.raises(IndexError):
        symbols[-4]


def test_records_compare_by_value(fixtures, rich):
    again = kiv_package.read(fixtures / "rich.kivpkg")
    assert again == rich and again is not rich
    assert again.tiles[0] == rich.tiles[0] and again.tiles == rich.tiles
    assert rich.tiles[0] != rich.tiles[1]
    assert rich.tiles[0] != "TileImage"
    assert rich != kiv_package.read(fixtures / "minimal.kivpkg")


def test_repr_shows_every_field_with_addresses_in_hex(rich):
    assert repr(rich.tiles[0].segments[1]) == "Segment(address=0x4c200, memory_size=32, data=<4 bytes>, flags=0x3)"
    assert repr(rich.profile_tiles[0].steps[1].exchange_activities[0]) == (
        "ProfileExchangeActivity(kind=ProfileExchangeActivityKind.Send, start_cycle=10, end_cycle=20)")
    assert repr(rich.entry_points) == "[EntryPoint(name='main', command=16, external_syncs=2)]"
    assert repr(rich).startswith("Application(compiler_version='kivc 2.3 ü', tiles=[TileImage(physical_tile=7, ")


def test_long_lists_are_cut_short_in_a_record_repr(example):
    app = repr(kiv_package.read(example))
    assert ", ...(1464 more)], inputs=" in app and app.count("TileImage(") == 8


def test_nested_records_keep_the_application_alive(fixtures):
    call = kiv_package.read(fixtures / "rich.kivpkg").host_exchange.calls[0]
    slices = kiv_package.read(fixtures / "rich.kivpkg").tiles[0].segments
    iterator = iter(kiv_package.read(fixtures / "rich.kivpkg").debug_symbols)
    import gc

    gc.collect()
    assert call.name == "run" and [s.page_offset for s in call.outputs] == [0x100, 0x200]
    assert [s.address for s in slices] == [0x4C000, 0x4C200, 0x4C400]
    assert [s.name for s in iterator] == ["_start", "main", "main_alias"]


def test_version_is_the_project_version():
    from conftest import SOURCE_DIR

    project = re.search(r"project\(kiv_package VERSION ([0-9.]+)", (SOURCE_DIR / "CMakeLists.txt").read_text())
    assert kiv_package.__version__ == project.group(1)
