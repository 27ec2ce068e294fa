// Tensors in and out of tile memory: place_tensor, gather and load_images. Buffers are taken
// with the GIL held; the copying itself runs without it.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "arguments.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "held_buffer.hpp"
#include "text.hpp"
#include "kiv_package/binding_size.hpp"
#include "kiv_package/tensor_io.hpp"

namespace kiv_package::python {

namespace {

// A C-contiguous buffer, read or (writable) written in place.
struct ContiguousBuffer : HeldBuffer {
  // Contiguity is asked of the exporter through the buffer flags, so a strided view is refused
  // rather than copied. PyBUF_WRITABLE is added for a target alone, which lets read-only bytes
  // serve as a source. With writable false and "gather() memory" the message reads "gather()
  // memory needs a C-contiguous buffer".
  ContiguousBuffer(py::handle source, bool writable, const char* what)
      : HeldBuffer(source, PyBUF_C_CONTIGUOUS | (writable ? PyBUF_WRITABLE : 0),
                   std::string(what) + " needs a " + (writable ? "writable " : "") + "C-contiguous buffer") {}
};

// An array (anything with numpy's array interface) must be of the binding's dtype and shape;
// bytes, bytearray and memoryviews are checked by size alone, when the tensor is placed. The
// interface is any object's to give, so its parts are checked before they are read.
void check_array(const Binding& binding, py::handle host) {
  // Objects without the interface have no dtype or shape to compare, so they pass here.
  if (!py::hasattr(host, "__array_interface__")) return;
  // Read once and kept: the attribute may be computed, and a second read could give another object
  // than the one checked.
  const py::object interface = host.attr("__array_interface__");
  const auto fault = [](const std::string& what) -> py::type_error {
    return py::type_error("host's __array_interface__ " + what);
  };
  // The key lookup below uses the dict API, which needs a real dict and not just a mapping.
  if (!PyDict_Check(interface.ptr())) throw fault("must be a dict, not " + type_name_of(interface));
  const auto item = [&](const char* key) {
    // PyDict_GetItemString gives a borrowed reference, and null for a missing key without setting
    // an exception. Hence the error made here, and the borrow below that holds the value beyond
    // the dict's own reference.
    PyObject* value = PyDict_GetItemString(interface.ptr(), key);
    if (value == nullptr) throw fault(std::string("has no ") + key);
    return py::reinterpret_borrow<py::object>(value);
  };
  const py::object typestr = item("typestr"), dimensions = item("shape");
  if (!PyUnicode_Check(typestr.ptr())) throw fault("typestr must be str, not " + type_name_of(typestr));
  if (!PyTuple_Check(dimensions.ptr())) throw fault("shape must be a tuple, not " + type_name_of(dimensions));
  std::vector<std::uint64_t> shape;
  for (const py::handle dimension : py::reinterpret_borrow<py::tuple>(dimensions)) {
    try {
      // A value_error for a dimension is turned into a type_error, so that a malformed interface
      // ends in the same exception type as the faults above.
      shape.push_back(checked_unsigned<std::uint64_t>(dimension, "host's __array_interface__ shape"));
    } catch (const py::value_error& error) {
      throw py::type_error(error.what());
    }
  }
  const PathStep path{nullptr, "host's __array_interface__ typestr"};
  // Up to here the interface itself was judged. This compares it with the binding, and a mismatch
  // is raised as a package error instead of a TypeError.
  if (auto fits = check_host_array(binding, from_python<std::string>(typestr, path), shape); !fits) {
    raise_package_error(fits.error());
  }
}

using AppArg = RecordRef<Application, "app">;
using BindingArg = RecordRef<Binding, "binding">;
using LoadBase = U32<"load_base">;

// What gather() warns of when the array is not the binding's dtype and shape, as kivpkg gather
// notes it beside a .npy file.
std::string flat_array_warning(const Binding& binding, const ArrayLayout& layout, std::uint64_t bytes) {
  std::string reason;
  // The two reasons are an unknown dtype and, for any other value, a shape that does not match the
  // bytes. FlatArray::No would land in the second, so callers must rule it out first, as gather()
  // does.
  if (layout.flat == FlatArray::UnknownDtype) {
    reason = "dtype " + py::repr(to_str(binding.dtype)).cast<std::string>() + " is not one kiv_package knows; "
             "returned as " + std::to_string(bytes) + " bytes (uint8)";
  } else {
    std::string shape;
    // The comma goes before all but the first dimension: {2, 3} becomes "2, 3", and an empty shape
    // prints as "[]".
    for (const std::uint32_t dimension : binding.shape) shape += (shape.empty() ? "" : ", ") + std::to_string(dimension);
    reason = "shape [" + shape + "] of " + binding.dtype + " does not hold the " + std::to_string(bytes) +
             " bytes of the slices; returned as bytes (uint8)";
  }
  return binding.name + ": " + reason;
}

// The reference points into `app`, so it must not be kept longer than the package. A missing name
// becomes KeyError, as for a lookup in a dict.
const Binding& tensor_named(const Application& app, const std::string& name) {
  auto binding = find_tensor(app, name);
  if (!binding) throw py::key_error(binding.error().detail());
  return **binding;
}

// The dtype and shape are checked first, then both buffers are taken, and the copy starts last. A
// bad host array is thus refused before the tile image is even asked for.
std::uint64_t place(BindingArg binding_arg, py::handle host, U32<"tile"> tile, py::handle tile_image,
                    LoadBase load_base) {
  const Binding& binding = *binding_arg;
  check_array(binding, host);
  const ContiguousBuffer source(host, false, "place_tensor() host");
  const ContiguousBuffer image(tile_image, true, "place_tensor() tile_image");
  // Declared outside the block so that the outcome outlives it. Turning an error into a Python
  // exception needs the GIL, which is back only after the inner scope closes.
  std::expected<std::uint64_t, PackageError> placed;
  {
    py::gil_scoped_release unlocked;
    placed = place_tensor(binding, source.bytes(), TileTarget{.physical_tile = tile, .load_base = load_base},
                          image.bytes());
  }
  return value_or_raise(std::move(placed));
}

py::object gather(AppArg app, Text<"name"> name, Mapping<"memory"> memory_arg, LoadBase load_base) {
  // The binding lies inside the Application, which the `app` argument keeps alive for the whole
  // call, also while the GIL is released.
  const Binding& binding = tensor_named(*app, name);
  const py::object& memory = memory_arg.value;
  // The size is settled before any buffer is taken, so a binding whose size cannot be worked out
  // fails without reading `memory`.
  const std::uint64_t size = value_or_raise(binding_size(binding));
  const ArrayLayout layout = array_layout(binding, size);

  // Every tile's buffer taken once, up front: the copy then needs nothing from Python.
  std::vector<std::unique_ptr<ContiguousBuffer>> held;
  // The values are views of the memory that `held` keeps exported, so `held` must live as long as
  // this map. The unique_ptrs keep the buffer objects in place when the vector grows.
  std::unordered_map<std::uint32_t, TileBytes> tiles;
  for (const RegionSlice& slice : binding.slices) {
    // Several slices may lie on one tile. Its buffer is taken at the first of them and shared by
    // the rest.
    if (tiles.contains(slice.tile)) continue;
    const py::int_ key(slice.tile);
    // A tile that `memory` lacks is no error yet: the lookup below answers nullopt for it, and
    // gather_tensor decides.
    if (!memory.contains(key)) continue;
    held.push_back(std::make_unique<ContiguousBuffer>(memory[key], false, "gather() memory"));
    tiles.emplace(slice.tile, TileBytes{load_base, held.back()->bytes()});
  }

  // "|u1" is numpy's type string for unsigned bytes, used when the layout has no element type. The
  // bar says that byte order does not apply.
  const std::string typestr(layout.element ? array_typestr(*layout.element) : "|u1");
  py::tuple shape(layout.shape.size());
  for (std::size_t i = 0; i < layout.shape.size(); ++i) shape[i] = py::int_(layout.shape[i]);
  // numpy.zeros: untouched pages until the slices fill them.
  py::object array = py::module_::import("numpy").attr("zeros")(shape, py::str(typestr));
  std::expected<std::uint64_t, PackageError> gathered;
  {
    // Declared before the GIL is released, and so destroyed after it is taken back: giving up a
    // buffer calls Python. The block also ends the export before the array goes to the caller.
    const ContiguousBuffer out(array, true, "gather() result");
    py::gil_scoped_release unlocked;
    gathered = gather_tensor(
        binding,
        [&](std::uint32_t tile) -> std::optional<TileBytes> {
          // This runs without the GIL, so it may look into the C++ map but not into `memory`.
          const auto found = tiles.find(tile);
          if (found == tiles.end()) return std::nullopt;
          return found->second;
        },
        out.bytes());
  }
  // Called for its exception alone; the byte count is dropped.
  value_or_raise(std::move(gathered));
  // Comes after the error check, so a gather that failed raises its error and gives no warning
  // about a result nobody gets.
  if (layout.flat != FlatArray::No) warn(PyExc_UserWarning, flat_array_warning(binding, layout, size));
  return array;
}

// Collects all tensors with the GIL held, then lets load_images build the images without it.
// Nothing is handed back unless the whole load succeeds.
py::dict load(AppArg app, Mapping<"tensors"> tensors, LoadBase load_base) {
  std::vector<std::unique_ptr<ContiguousBuffer>> held;
  std::vector<HostTensor> host;
  for (const auto item : tensors.value.attr("items")()) {
    const auto pair = py::reinterpret_borrow<py::sequence>(item);
    // Both are held as objects of their own because a mapping's items() may make its pairs on the
    // fly, and the pair goes away with the iteration.
    const py::object name = pair[0], array = pair[1];
    if (!PyUnicode_Check(name.ptr())) {
      throw py::type_error("tensors must map tensor names (str) to buffers, not " + type_name_of(name) + " keys");
    }
    const Binding& binding = tensor_named(*app, py::cast<std::string>(name));
    check_array(binding, array);
    held.push_back(std::make_unique<ContiguousBuffer>(array, false, "load_images() tensors"));
    // The entry keeps a pointer into `app` and a view of the buffer just added to `held`. Both
    // owners outlive the load below.
    host.push_back({&binding, held.back()->bytes()});
  }
  py::dict images;
  std::expected<void, PackageError> loaded;
  {
    py::gil_scoped_release unlocked;
    // Images arrive one tile at a time through the callback, which puts each into the dict under
    // its physical tile number.
    loaded = load_images(*app, host, load_base,
                         [&](const TileImage& tile, std::span<const std::byte> image)
                             -> std::expected<void, PackageError> {
      // Making a bytearray and storing it in the dict are Python calls, so the GIL is taken for
      // this callback and given up again when it returns to the library.
      py::gil_scoped_acquire locked;
      // The bytes are copied into the bytearray, so the span need not stay valid after the
      // callback. The API returns a new reference, which is why it is stolen and not borrowed.
      images[py::int_(tile.physical_tile)] = py::reinterpret_steal<py::object>(PyByteArray_FromStringAndSize(
          reinterpret_cast<const char*>(image.data()), static_cast<Py_ssize_t>(image.size())));
      return {};
    });
  }
  // On failure the dict, with any images already stored, is dropped when the exception leaves.
  if (!loaded) raise_package_error(loaded.error());
  return images;
}

}  // namespace

// The three functions share one default for `load_base`, so a bytearray from load_images() can go
// straight to place_tensor() or gather() without naming it. An image made with another base needs
// that same base there.
void bind_tensor_io(py::module_& m) {
  m.def("place_tensor", &place, py::arg("binding"), py::arg("host"), py::arg("tile"), py::arg("tile_image"),
        py::arg("load_base") = kTileMemoryBase,
        R"(Copies every slice of `binding` on `tile` from `host` (a C-contiguous buffer: bytes,
numpy array) into `tile_image` (writable: bytearray, numpy array, mmap), whose first byte is tile
address `load_base`. Returns the bytes placed. Raises ArgumentError (a ValueError) when `host` is not
exactly the binding's size, a numpy array's dtype or shape is not the binding's (bf16 as uint16;
one dimension of the same element count is fine), or a slice lies outside `tile_image`;
`tile_image` is then untouched.)");
  m.def("gather", &gather, py::arg("app"), py::arg("name"), py::arg("memory"),
        py::arg("load_base") = kTileMemoryBase,
        R"(The tensor `name` read out of tile memory: `memory` maps a physical tile to a buffer
(bytes, memoryview, numpy array, mmap) whose first byte is tile address `load_base`.

Returns a numpy array of the binding's shape and dtype (bf16 as uint16); a dtype the library does
not know, or a shape that does not hold the slices' bytes, gives a flat uint8 array and a
UserWarning saying which, as kivpkg gather notes it. Bytes no slice covers are zero. Raises KeyError for a name the package lacks and ArgumentError (a ValueError)
for a tile `memory` lacks or a slice outside its tile's buffer.)");
  m.def("load_images", &load, py::arg("app"), py::arg("tensors"), py::arg("load_base") = kTileMemoryBase,
        R"(Every tile's image, as a loader writes it to the device: {physical tile: bytearray}.

Each image holds the tile's segments from `load_base` with `tensors` ({name: buffer}, inputs and
weights) placed over them, lengthened with zeros to hold every slice placed. Raises KeyError for
a name the package lacks and ArgumentError (a ValueError) when a buffer is not exactly its
tensor's size, an array's dtype or shape is not its binding's, or a slice does not fit.)");
}

}  // namespace kiv_package::python
