/*
 * Gives Python the tile image functions, the binding sizes and the package summary. Images are
 * assembled with the GIL released, so a failure comes back as a std::expected and is raised only
 * once the GIL is held again. assemble first asks for the size and has the library fill a new
 * bytes object of that size, while assemble_into has it fill the caller's own buffer. The other
 * functions are thin calls that keep the GIL.
 */
#include <string>

#include "arguments.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "held_buffer.hpp"
#include "result_class.hpp"
#include "kiv_package/binding_size.hpp"
#include "kiv_package/summary.hpp"
#include "kiv_package/tile_image.hpp"

namespace kiv_package::python {

namespace {

using TileArg = RecordRef<TileImage, "tile">;
using BindingArg = RecordRef<Binding, "binding">;
using AppArg = RecordRef<Application, "app">;
using LoadBase = U32<"load_base">;

py::bytes assemble(TileArg tile_arg, LoadBase load_base) {
  const TileImage& tile = *tile_arg;
  std::uint64_t size = 0;
  {
    py::gil_scoped_release unlocked;
    size = tile_image_size(tile, load_base);
  }
  // Assembled straight into the bytes object the caller gets.
  auto bytes = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  // Null means the allocation failed with a Python error already set. Given no source, a new bytes
  // object has uninitialised contents, so the assembly below has to write every byte, the zeros of
  // the gaps included.
  if (!bytes) throw py::error_already_set();
  // A bytes object is immutable once shared; writing into this one is allowed because no other
  // code has seen it yet, which also lets the GIL go meanwhile.
  const std::span<std::byte> out(reinterpret_cast<std::byte*>(PyBytes_AS_STRING(bytes.ptr())), size);
  std::expected<std::size_t, PackageError> written;
  {
    py::gil_scoped_release unlocked;
    written = assemble_tile_image_into(tile, load_base, out);
  }
  // Called for its raise alone: the count is dropped because the object already has its size. On
  // an error `bytes` is freed as the exception leaves.
  value_or_raise(std::move(written));
  return bytes;
}

std::size_t assemble_into(TileArg tile, LoadBase load_base, py::handle out) {
  // Exported until the image is written, so it cannot be resized meanwhile.
  const HeldBuffer buffer(out, PyBUF_WRITABLE, "assemble_tile_image_into() needs a writable contiguous buffer");
  std::expected<std::size_t, PackageError> written;
  {
    py::gil_scoped_release unlocked;
    // bytes() only reads the pointer and length stored in the view, so it needs no GIL.
    written = assemble_tile_image_into(*tile, load_base, buffer.bytes());
  }
  return value_or_raise(std::move(written));
}

}  // namespace

void bind_operations(py::module_& m) {
  m.def("assemble_tile_image", &assemble, py::arg("tile"), py::arg("load_base") = kTileMemoryBase,
        R"(The tile's loadable memory image, as bytes from `load_base`.

Each segment's data is placed at `address - load_base`; the rest of its memory_size and every
gap between segments is zero. Empty (b"") when no segment reserves memory. Raises
ArgumentError (a ValueError) when a segment lies below `load_base`.)");
  m.def("tile_image_size",
        [](TileArg tile, LoadBase load_base) { return tile_image_size(*tile, load_base); },
        py::arg("tile"), py::arg("load_base") = kTileMemoryBase,
        "Bytes of the tile's image from `load_base`: what assemble_tile_image returns and "
        "assemble_tile_image_into writes.");
  // load_base has no default here, since a positional call must pass it to reach `out`.
  m.def("assemble_tile_image_into", &assemble_into, py::arg("tile"), py::arg("load_base"), py::arg("out"),
        R"(Writes the tile's image into `out`, a writable contiguous buffer (bytearray, numpy array,
mmap): exactly tile_image_size(tile, load_base) bytes from its start. Returns that count.
Raises ArgumentError (a ValueError) when a segment lies below `load_base` or `out` is too
small; `out` is then left untouched.)");
  m.def("binding_size",
        [](BindingArg binding) { return value_or_raise(binding_size(*binding)); },
        py::arg("binding"),
        R"(Bytes of a host buffer that holds the whole binding: the largest file_offset + size of
its slices, 0 with none. Raises PackageError (kind "Invalid") when that sum passes 2**64 - 1.)");
  // Not the same figure as binding_size: slices of 16 bytes at offset 0 and 8 bytes at offset 64
  // need a 72-byte buffer but occupy 24 bytes on tiles.
  m.def("binding_tile_bytes", [](BindingArg binding) { return binding_tile_bytes(*binding); },
        py::arg("binding"),
        "Bytes the binding occupies on tiles: the sum of its slice sizes, saturating at 2**64 - 1.");
  bind_result<ByteTotal>(m, "A sum of bytes; capped when it passed 2**64 - 1 or a binding's size cannot be told "
                            "(bytes is then 2**64 - 1 and not a count).");
  bind_result<PackageSummary>(m, "The figures of a package kivpkg info shows: counts and sizes of its parts.");
  m.def("summarize", [](AppArg app) { return summarize(*app); }, py::arg("app"),
        "The package's counts and byte totals, as kivpkg info shows them; a package that does not "
        "validate has them too.");
}

}  // namespace kiv_package::python
