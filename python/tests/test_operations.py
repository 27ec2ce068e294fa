"""The operations on a read package: tile images, binding sizes, the Symbolizer."""

import gc

import numpy
import pytest

import kiv_package


def test_assemble_tile_image_places_segments_and_zero_fills(rich):
    image = kiv_package.assemble_tile_image(rich.tiles[0])
    assert isinstance(image, bytes) and len(image) == 0x220
    assert image[:16] == bytes(range(16)) and image[16:0x200] == bytes(0x200 - 16)
    assert image[0x200:0x204] == bytes([0xA0, 0xA1, 0xA2, 0xA3]) and image[0x204:] == bytes(0x1C)


def test_assemble_tile_image_at_another_load_base(rich):
    image = kiv_package.assemble_tile_image(rich.tiles[0], load_base=0x4B000)
    assert len(image) == 0x1220 and image[0x1000:0x1010] == bytes(range(16)) and image[:0x1000] == bytes(0x1000)


def test_assemble_tile_image_of_a_tile_without_memory(rich):
    assert kiv_package.assemble_tile_image(rich.tiles[1]) == b""


def test_a_segment_below_the_load_base_is_refused(rich):
    with pytest.raises(kiv_package.ArgumentError) as caught:
        kiv_package.assemble_tile_image(rich.tiles[0], 0x4C100)
    assert caught.value.debug == 'Argument("segment at 0x4c000 on tile 7 lies below load base 0x4c100")'


# A buffer whose repr alone is over 300 KB: no error message may quote it.
BIG = b"\x01" * 80_000


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda app: kiv_package.assemble_tile_image(BIG), TypeError, "tile must be TileImage, not bytes"),
        (lambda app: kiv_package.assemble_tile_image(None), TypeError, "tile must be TileImage, not NoneType"),
        (lambda app: kiv_package.assemble_tile_image(app.tiles[0], -1), ValueError,
         "load_base must lie in 0..0xffffffff, not -1"),
        (lambda app: kiv_package.assemble_tile_image(app.tiles[0], 2**32), ValueError,
         "load_base must lie in 0..0xffffffff, not 4294967296"),
        (lambda app: kiv_package.tile_image_size(app.tiles[0], 10**400), ValueError,
         "load_base must lie in 0..0xffffffff"),
        (lambda app: kiv_package.tile_image_size(app.tiles[0], 0x4C000 + 0.0), TypeError,
         "load_base must be int, not float"),
        (lambda app: kiv_package.assemble_tile_image_into(app.tiles[0], -5, bytearray(0x300)), ValueError,
         "load_base must lie in 0..0xffffffff, not -5"),
        (lambda app: kiv_package.assemble_tile_image_into(app, 0x4C000, BIG), TypeError,
         "tile must be TileImage, not Application"),
        (lambda app: kiv_package.binding_size(BIG), TypeError, "binding must be Binding, not bytes"),
        (lambda app: kiv_package.binding_tile_bytes(app.tiles[0]), TypeError,
         "binding must be Binding, not TileImage"),
        (lambda app: kiv_package.Symbolizer(BIG), TypeError, "app must be Application, not bytes"),
        (lambda app: kiv_package.Symbolizer(app).symbol_at(7, -0x4C000), ValueError,
         "address must lie in 0..0xffffffff, not -311296"),
        (lambda app: kiv_package.Symbolizer(app).regions_at(2**40, 0x4C000), ValueError,
         "tile must lie in 0..0xffffffff, not 1099511627776"),
        (lambda app: kiv_package.Symbolizer(app).locate(7, "0x4c000"), TypeError, "address must be int, not str"),
        (lambda app: app.tiles[BIG], TypeError, "list indices must be integers or slices, not bytes"),
    ],
    ids=lambda value: "" if callable(value) or isinstance(value, type) else value,
)
def test_argument_errors_are_short_type_and_value_errors(rich, call, error, message):
    with pytest.raises(error) as caught:
        call(rich)
    assert type(caught.value) is error and str(caught.value) == message


def test_numbers_take_any_int_like_value(rich):
    tile = rich.tiles[0]
    assert kiv_package.tile_image_size(tile, numpy.uint32(0x4B000)) == 0x1220
    assert kiv_package.Symbolizer(rich).symbol_at(numpy.uint8(7), numpy.int64(0x4C004)).offset == 4
    assert rich.tiles[numpy.int8(-1)] == rich.tiles[len(rich.tiles) - 1]
    with pytest.raises(IndexError):
        rich.tiles[2**70]


def test_binding_sizes(rich):
    assert [kiv_package.binding_size(b) for b in (rich.inputs[0], rich.outputs[0])] == [6, 32]
    assert [kiv_package.binding_tile_bytes(b) for b in (rich.inputs[0], rich.outputs[0], rich.weights[0])] == [
        6, 16, 24]


def test_symbolizer_answers(rich):
    symbolizer = kiv_package.Symbolizer(rich)
    assert symbolizer.symbol_at(7, 0x4BFFF) is None
    hit = symbolizer.symbol_at(7, 0x4C090)
    assert (hit.symbol.name, hit.offset, hit.size) == ("_start", 0x90, 0x100)  # to its segment's end
    assert hit == symbolizer.symbol_at(7, 0x4C090)
    # main's address lies in no segment of tile 7, so main covers nothing there; 0x4c204 is in the
    # data segment, past _start's end; tile 3 has no segments at all.
    assert [symbolizer.symbol_at(7, a) for a in (0x4C100, 0x4C104, 0x4C204)] == [None, None, None]
    assert symbolizer.symbol_at(3, 0x4C090) is None

    regions = symbolizer.regions_at(7, 0x4C084)
    assert [(r.region.name, r.offset) for r in regions] == [("hot_loop", 4), ("code", 0x84), ("all_code", 0x84)]
    assert [r.region.name for r in symbolizer.regions_at(3, 0x4C084)] == ["all_code"]
    assert symbolizer.regions_at(7, 0x4D000) == []

    location = symbolizer.locate(7, 0x4C090)
    assert location.symbol == symbolizer.symbol_at(7, 0x4C090)
    assert location.regions == symbolizer.regions_at(7, 0x4C090)
    assert [s.name for s in symbolizer.symbols] == ["_start", "main", "main_alias"]
    assert repr(hit) == "SymbolHit(symbol=DebugSymbol(name='_start', address=0x4c000), offset=0x90, size=0x100)"


def test_symbolizer_answers_outlive_the_application_and_the_symbolizer(fixtures):
    symbolizer = kiv_package.Symbolizer(kiv_package.read(fixtures / "rich.kivpkg"))
    gc.collect()
    hit = symbolizer.symbol_at(7, 0x4C000)
    location = symbolizer.locate(7, 0x4C000)
    del symbolizer
    gc.collect()
    assert hit.symbol.name == "_start"
    assert [r.region.name for r in location.regions] == ["code", "all_code"]


def test_assemble_tile_image_into_a_buffer(rich):
    tile = rich.tiles[0]
    size = kiv_package.tile_image_size(tile)
    out = numpy.full(size + 4, 0xEE, dtype=numpy.uint8)
    assert kiv_package.assemble_tile_image_into(tile, 0x4C000, out) == size == 0x220
    assert out[:size].tobytes() == kiv_package.assemble_tile_image(tile) and out[size:].tolist() == [0xEE] * 4


def test_assemble_tile_image_into_refuses_a_small_buffer_and_leaves_it_alone(rich):
    out = bytearray(b"\xee" * 0x21F)
    with pytest.raises(kiv_package.ArgumentError) as caught:
        kiv_package.assemble_tile_image_into(rich.tiles[0], 0x4C000, out)
    assert caught.value.kind == "Argument" and out == bytearray(b"\xee" * 0x21F)


@pytest.mark.parametrize("out", [b"\0" * 0x300, memoryview(bytearray(0x600))[::2], None], ids=["bytes", "strided", "None"])
def test_assemble_tile_image_into_needs_a_writable_contiguous_buffer(rich, out):
    with pytest.raises(TypeError):
        kiv_package.assemble_tile_image_into(rich.tiles[0], 0x4C000, out)
