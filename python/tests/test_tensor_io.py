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

    with pytest.raises(kiv_package.PackageError) as caught:
        kiv_package.place_tensor(tokens, host, s.tile, bytearray(16))
    assert caught.value.kind == "Invalid"
    assert str(caught.value.debug).startswith('Invalid("slice 0 of tensor tokens at 0x')
    with pytest.raises(kiv_package.PackageError, match="tensor tokens needs 4096 bytes, the buffer holds 10"):
        kiv_package.place_tensor(tokens, b"0123456789", s.tile, image)
    with pytest.raises(TypeError):
        kiv_package.place_tensor(tokens, host, s.tile, b"read-only")
    with pytest.raises(TypeError):
        kiv_package.place_tensor(tokens, host[:, ::2], s.tile, image)  # not contiguous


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
    with pytest.raises(kiv_package.PackageError, match="tensor top1 has a slice on tile 0, which has no memory given"):
        kiv_package.gather(app, "top1", {})
    with pytest.raises(kiv_package.PackageError, match=r"slice 0 of tensor top1 at 0x[0-9a-f]+ \(\+32 bytes\) lies "
                                                        r"outside the memory of tile 0"):
        kiv_package.gather(app, "top1", {0: b"short"})
    with pytest.raises(KeyError):
        kiv_package.load_images(app, {"nope": b""})
    with pytest.raises(kiv_package.PackageError, match="tensor image needs 301056 bytes, the buffer holds 3"):
        kiv_package.load_images(app, {"image": b"abc"})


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
