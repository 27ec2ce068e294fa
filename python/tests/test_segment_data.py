"""Segment.data: a read-only view of the library's own bytes that keeps them alive."""

import gc

import numpy
import pytest

import kiv_package


def address_of(view):
    return numpy.frombuffer(view, dtype=numpy.uint8).__array_interface__["data"][0]


def test_data_is_a_read_only_memoryview(rich):
    data = rich.tiles[0].segments[0].data
    assert isinstance(data, memoryview)
    assert (data.readonly, data.format, data.itemsize, data.nbytes) == (True, "B", 1, 16)
    assert data.tolist() == list(range(16))
    with pytest.raises(TypeError):
        data[0] = 1


def test_numpy_views_the_bytes_without_copying(rich):
    segment = rich.tiles[0].segments[0]
    array = numpy.frombuffer(segment.data, dtype=numpy.uint8)
    assert not array.flags.writeable
    assert array.tolist() == list(range(16))
    # Every access views the same storage: nothing is copied on the way.
    assert address_of(segment.data) == address_of(segment.data) == array.__array_interface__["data"][0]
    assert address_of(rich.tiles[0].segments[1].data) != address_of(segment.data)


def test_empty_data_is_an_empty_view(rich):
    data = rich.tiles[0].segments[2].data
    assert (len(data), bytes(data)) == (0, b"")
    assert numpy.frombuffer(data, dtype=numpy.uint8).size == 0


def test_the_view_outlives_the_application(fixtures):
    app = kiv_package.read(fixtures / "rich.kivpkg")
    data = app.tiles[0].segments[0].data
    array = numpy.frombuffer(app.tiles[0].segments[1].data, dtype=numpy.uint8)
    del app
    gc.collect()
    # Allocations that would reuse freed storage, then the old views are read again.
    churn = [kiv_package.read(fixtures / "rich.kivpkg") for _ in range(20)]
    del churn
    gc.collect()
    assert bytes(data) == bytes(range(16))
    assert array.tolist() == [0xA0, 0xA1, 0xA2, 0xA3]


def test_example_segments_view_their_bytes(example):
    app = kiv_package.read(example)
    total = sum(len(s.data) for t in app.tiles for s in t.segments)
    assert total == 1472 * (1024 + 256)
