#include "bindings.hpp"
#include "errors.hpp"
#include "kiv_package/binding_size.hpp"
#include "kiv_package/tile_image.hpp"

namespace kiv_package::python {

namespace {

py::bytes assemble(const TileImage& tile, std::uint32_t load_base) {
  std::expected<std::vector<std::byte>, PackageError> image;
  {
    py::gil_scoped_release unlocked;
    image = assemble_tile_image(tile, load_base);
  }
  const std::vector<std::byte> bytes = value_or_raise(std::move(image));
  return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

void bind_operations(py::module_& m) {
  m.def("assemble_tile_image", &assemble, py::arg("tile"), py::arg("load_base") = kTileMemoryBase,
        R"(The tile's loadable memory image, as bytes from `load_base`.

Each segment's data is placed at `address - load_base`; the rest of its memory_size and every
gap between segments is zero. Empty (b"") when no segment reserves memory. Raises
PackageError (kind "Invalid") when a segment lies below `load_base`.)");
  m.def("binding_size",
        [](const Binding& binding) { return value_or_raise(binding_size(binding)); },
        py::arg("binding"),
        R"(Bytes of a host buffer that holds the whole binding: the largest file_offset + size of
its slices, 0 with none. Raises PackageError (kind "Invalid") when that sum passes 2**64 - 1.)");
  m.def("binding_tile_bytes", [](const Binding& binding) { return binding_tile_bytes(binding); },
        py::arg("binding"),
        "Bytes the binding occupies on tiles: the sum of its slice sizes, saturating at 2**64 - 1.");
}

}  // namespace kiv_package::python
