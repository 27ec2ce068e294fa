"""Tensors in and out of tile memory: place_tensor, gather, load_images."""

import mmap

import numpy
import pytest

import kiv_package

BASE = 0x4C000


def first_input(example):
    app = kiv_package.read(example)
    return app, {b.name: b for b in app.inputs}


def test_round_trip_on_the_example_package(example, tmp_path):
    app = kiv_package.read(example)
    image = next(b for b in app.inputs if b.name == "image")
    x = numpy.random.default_rng(1).standard_normal((1, 3, 224, 224)).astype(numpy.float16)
    images = kiv_package.load_images(app, {"image": x})
    assert sorted(images) == sorted(t.physical_tile for t in app.tiles)
    assert all(isinstance(v, bytearray) for v in images.values())
    back = kiv_package.gather(app, "image", images)
    assert back.dtype == numpy.float16 and back.shape == (1, 3, 224, 224)
    assert numpy.array_equal(back.view(numpy.uint16), x.view(numpy.uint16))

    # The same from files, mapped, as a runtime dumps tile memory.
    files = {}
    for tile, data in images.items():
        path = tmp_path / f"tile-{tile}.bin"
        path.write_bytes(data)
        if data:
            with open(path, "rb") as f:
                files[tile] = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    assert numpy.array_equal(kiv_package.gather(app, "image", files).view(numpy.uint16), x.view(numpy.uint16))


def test_place_tensor_into_one_tile(example):
    app = kiv_package.read(example)
    tokens = next(b for b in app.inputs if b.name == "tokens")
    host = numpy.arange(8 * 128, dtype=numpy.int32).reshape(8, 128)
    s = tokens.slices[0]
    image = bytearray(s.tile_address - BASE + s.size)
    placed = kiv_package.place_tensor(tokens, host, s.tile, image)
    assert placed == sum(x.size for x in tokens.slices if x.tile == s.tile)
    assert bytes(image[s.tile_address - BASE:]) == host.tobytes()[s.file_offset:s.file_offset + s.size]

    # The caller's buffers are at fault, not the package: a ValueError, never a PackageError.
    with pytest.raises(kiv_package.ArgumentError) as caught:
        kiv_package.place_tensor(tokens, host, s.tile, bytearray(16))
    assert isinstance(caught.value, ValueError) and not isinstance(caught.value, kiv_package.PackageError)
    assert caught.value.kind == "Argument"
    assert str(caught.value.debug).startswith('Argument("slice 0 of tensor tokens at 0x')
    assert "invalid package" not in str(caught.value)
    with pytest.raises(ValueError, match="^tensor tokens needs 4096 bytes, the buffer holds 10$"):
        kiv_package.place_tensor(tokens, b"0123456789", s.tile, image)
    with pytest.raises(ValueError, match="^tensor tokens needs 4096 bytes, the buffer holds 4100$"):
        kiv_package.place_tensor(tokens, bytes(4100), s.tile, image)
    with pytest.raises(TypeError):
        kiv_package.place_tensor(tokens, host, s.tile, b"read-only")
    with pytest.raises(TypeError):
        strided = numpy.arange(8 * 256, dtype=numpy.int32).reshape(8, 256)[:, ::2]
        kiv_package.place_tensor(tokens, strided, s.tile, image)  # the right shape, not contiguous


@pytest.mark.parametrize("name,dtype,shape", [
    ("logits", numpy.float32, (8, 1000)),
    ("attention.weights", numpy.uint16, (16, 64)),  # bf16
    ("top1", numpy.int32, (8,)),
])
def test_gather_gives_the_bindings_shape_and_dtype(example, name, dtype, shape):
    app = kiv_package.read(example)
    binding = next(b for b in app.outputs if b.name == name)
    memory = {s.tile: numpy.full(s.tile_address - BASE + s.size, 7, numpy.uint8) for s in binding.slices}
    out = kiv_package.gather(app, name, memory)
    assert out.dtype == dtype and out.shape == shape
    assert out.tobytes() == bytes([7]) * kiv_package.binding_size(binding)


def test_gather_failures(example):
    app = kiv_package.read(example)
    with pytest.raises(KeyError, match="no tensor nope in the package; inputs image, tokens"):
        kiv_package.gather(app, "nope", {})
    with pytest.raises(ValueError, match="tensor top1 has a slice on tile 0, which has no memory given"):
        kiv_package.gather(app, "top1", {})
    with pytest.raises(ValueError, match=r"slice 0 of tensor top1 at 0x[0-9a-f]+ \(\+32 bytes\) lies "
                                                        r"outside the memory of tile 0"):
        kiv_package.gather(app, "top1", {0: b"short"})
    with pytest.raises(KeyError):
        kiv_package.load_images(app, {"nope": b""})
    with pytest.raises(ValueError, match="tensor image needs 301056 bytes, the buffer holds 3"):
        kiv_package.load_images(app, {"image": b"abc"})


@pytest.mark.parametrize("array,message", [
    # float64 into an f16 input: four times the bytes, once accepted and gathered back as NaNs.
    (numpy.zeros((1, 3, 224, 224)), r"^tensor image is f16 \(float16\), the array is float64$"),
    (numpy.zeros((1, 3, 224, 224), numpy.int16), r"^tensor image is f16 \(float16\), the array is int16$"),
    (numpy.zeros((1, 224, 224, 3), numpy.float16), r"^tensor image has shape \(1, 3, 224, 224\), the array \(1, 224, 224, 3\)$"),
    (numpy.zeros(3 * 224 * 224 + 1, numpy.float16), r"^tensor image has shape \(1, 3, 224, 224\), the array \(150529,\)$"),
])
def test_arrays_must_be_the_bindings_dtype_and_shape(example, array, message):
    app = kiv_package.read(example)
    with pytest.raises(kiv_package.ArgumentError, match=message):
        kiv_package.load_images(app, {"image": array})
    image = next(b for b in app.inputs if b.name == "image")
    with pytest.raises(ValueError, match=message):
        kiv_package.place_tensor(image, array, image.slices[0].tile, bytearray(0x9C000))


class FakeArray(bytes):
    """Bytes of the right size whose array interface says what a test makes it say."""

    def __new__(cls, interface, size):
        made = super().__new__(cls, size)
        made.interface = interface
        return made

    @property
    def __array_interface__(self):
        return self.interface


@pytest.mark.parametrize("interface,message", [
    ([("typestr", "<f2")], r"^host's __array_interface__ must be a dict, not list$"),
    ({"shape": (1, 3, 224, 224)}, r"^host's __array_interface__ has no typestr$"),
    ({"typestr": "<f2"}, r"^host's __array_interface__ has no shape$"),
    ({"typestr": 2, "shape": (1, 3, 224, 224)}, r"^host's __array_interface__ typestr must be str, not int$"),
    ({"typestr": "<f2", "shape": 5}, r"^host's __array_interface__ shape must be a tuple, not int$"),
    ({"typestr": "<f2", "shape": [1, 3, 224, 224]}, r"^host's __array_interface__ shape must be a tuple, not list$"),
    ({"typestr": "<f2", "shape": (1, "3", 224, 224)}, r"^host's __array_interface__ shape must be int, not str$"),
    ({"typestr": "<f2", "shape": (-1, 3, 224, 224)}, r"^host's __array_interface__ shape must lie in 0\.\.2\*\*64 - 1, not -1$"),
])
def test_a_bogus_array_interface_is_a_type_error(example, interface, message):
    app, inputs = first_input(example)
    host = FakeArray(interface, 2 * 3 * 224 * 224)
    with pytest.raises(TypeError, match=message):
        kiv_package.load_images(app, {"image": host})
    with pytest.raises(TypeError, match=message):
        kiv_package.place_tensor(inputs["image"], host, inputs["image"].slices[0].tile, bytearray(0x9C000))


def test_flat_arrays_and_plain_bytes_are_checked_by_size(example):
    app = kiv_package.read(example)
    x = numpy.ones((1, 3, 224, 224), numpy.float16)
    flat = kiv_package.load_images(app, {"image": x.reshape(-1)})
    assert flat == kiv_package.load_images(app, {"image": x})
    assert kiv_package.load_images(app, {"image": x.tobytes()}) == flat
    assert kiv_package.load_images(app, {"image": memoryview(bytearray(x.tobytes()))}) == flat


def test_gathered_npy_headers_read_back_by_numpy(example, tmp_path):
    # kivpkg's .npy writer, read by numpy itself.
    import subprocess
    from conftest import BUILD_DIR
    app = kiv_package.read(example)
    x = numpy.arange(301056 // 2, dtype=numpy.float16).reshape(1, 3, 224, 224)
    numpy.save(tmp_path / "image.npy", x)
    memory = tmp_path / "memory"
    subprocess.run([str(BUILD_DIR / "kivpkg"), "image", "--all", "--tensor", f"image={tmp_path / 'image.npy'}",
                    "-o", str(memory), str(example)], check=True)
    # Outputs lie past what a loader writes: their dumps are the whole of tile memory.
    dumps = tmp_path / "dumps"
    dumps.mkdir()
    for s in next(b for b in app.outputs if b.name == "attention.weights").slices:
        (dumps / f"tile-{s.tile}.bin").write_bytes(bytes(0x9C000))
    for name, dtype, shape, directory in [("image", "<f2", (1, 3, 224, 224), memory),
                                          ("attention.weights", "<u2", (16, 64), dumps)]:
        out = tmp_path / f"{name}.npy"
        done = subprocess.run([str(BUILD_DIR / "kivpkg"), "gather", str(example), name, "--memory", str(directory),
                               "-o", str(out)], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        back = numpy.load(out)
        assert back.dtype == numpy.dtype(dtype) and back.shape == shape
        if name == "image":
            assert numpy.array_equal(back, x)
        else:
            assert "bf16" in done.stderr


def test_a_npy_header_too_long_for_version_1_is_written_as_version_2(tmp_path):
    # 30,000 dimensions make a header of about 90 KB, past the 16-bit length of version 1.0.
    import subprocess
    from conftest import BUILD_DIR
    from test_edit import small_package
    shape = [1] * 29999 + [4]
    app = small_package()
    app.outputs[0].dtype = "u32"
    app.outputs[0].shape = shape
    kiv_package.write(app, tmp_path / "wide.kivpkg")
    (tmp_path / "memory").mkdir()
    dump = bytearray(0x14010 + 16)
    dump[0x14010:] = numpy.arange(1, 5, dtype="<u4").tobytes()
    (tmp_path / "memory" / "tile-0.bin").write_bytes(dump)
    out = tmp_path / "y.npy"
    subprocess.run([str(BUILD_DIR / "kivpkg"), "gather", str(tmp_path / "wide.kivpkg"), "y",
                    "--memory", str(tmp_path / "memory"), "-o", str(out)], check=True)
    # numpy makes no array of more than 32 dimensions, but reads the header as it reads any.
    with open(out, "rb") as f:
        assert numpy.lib.format.read_magic(f) == (2, 0)
        header = numpy.lib.format.read_array_header_2_0(f, max_header_size=1 << 20)
        assert header == (tuple(shape), False, numpy.dtype("<u4"))
        assert f.tell() % 64 == 0 and numpy.frombuffer(f.read(), "<u4").tolist() == [1, 2, 3, 4]


@pytest.mark.parametrize("dtype, shape, warning", [
    ("f32", [4], None),
    ("q4", [16], "y: dtype 'q4' is not one kiv_package knows; returned as 16 bytes (uint8)"),
    ("f32", [2, 3], "y: shape [2, 3] of f32 does not hold the 16 bytes of the slices; returned as bytes (uint8)"),
    ("f32", [0xFFFFFFFF] * 3, "y: shape [4294967295, 4294967295, 4294967295] of f32 does not hold the 16 bytes"),
], ids=["declared", "unknown dtype", "shape of other bytes", "shape past 64 bits"])
def test_gather_warns_of_a_flat_array_where_kivpkg_notes_one(tmp_path, dtype, shape, warning):
    import subprocess
    import warnings
    from conftest import BUILD_DIR
    from test_edit import small_package
    app = small_package()
    app.outputs[0].dtype, app.outputs[0].shape = dtype, shape
    memory = bytearray(0x14020)
    memory[0x14010:] = bytes(range(16))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = kiv_package.gather(app, "y", {0: memory})
    if warning is None:
        assert caught == [] and out.dtype == numpy.float32 and out.shape == (4,)
    else:
        assert [w.category for w in caught] == [UserWarning] and str(caught[0].message).startswith(warning)
        assert caught[0].filename == __file__  # the caller's line, not the module's
        assert out.dtype == numpy.uint8 and out.tobytes() == bytes(range(16))
    # kivpkg gather writes a note for the same packages, and none for the other.
    kiv_package.write(app, tmp_path / "p.kivpkg")
    (tmp_path / "memory").mkdir()
    (tmp_path / "memory" / "tile-0.bin").write_bytes(memory)
    done = subprocess.run([str(BUILD_DIR / "kivpkg"), "gather", str(tmp_path / "p.kivpkg"), "y",
                           "--memory", str(tmp_path / "memory"), "-o", str(tmp_path / "y.npy")],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert ("note:" in done.stderr) == (warning is not None), done.stderr


def test_a_flat_array_warning_is_an_error_where_warnings_are(example):
    import warnings
    app = kiv_package.read(example)
    app.outputs[0].dtype = "q4"
    binding = app.outputs[0]
    memory = {s.tile: bytes(s.tile_address - BASE + s.size) for s in binding.slices}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="is not one kiv_package knows"):
            kiv_package.gather(app, binding.name, memory)
