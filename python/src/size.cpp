// size(), size_diff(): where each tile's memory goes, grouped by names, for one package or two
// side by side; the same figures kivpkg size --json writes. The work runs without the GIL.

#include <string>
#include <vector>

#include "arguments.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "kiv_package/fields.hpp"
#include "kiv_package/size.hpp"
#include "result_class.hpp"

namespace kiv_package::python {

namespace {

// A Python str is itself a sequence, so it is refused before the sequence test: by="tile" would
// otherwise be walked as "t", "i", "l", "e" and fail on a letter. The order of the words is kept,
// and a word given twice is passed on twice.
std::vector<SizeDimension> dimensions_of(py::handle by) {
  if (PyUnicode_Check(by.ptr()) || !PySequence_Check(by.ptr())) {
    throw py::type_error("by must be a sequence of str, not " + type_name_of(by));
  }
  std::vector<SizeDimension> dims;
  for (const auto item : py::reinterpret_borrow<py::sequence>(by)) {
    if (!PyUnicode_Check(item.ptr())) throw py::type_error("by must hold str, not " + type_name_of(item));
    const auto word = item.cast<std::string>();
    const auto dim = size_dimension(word);
    // A wrong type ends in TypeError, but a str that names no dimension is an argument error that
    // quotes the word.
    if (!dim) raise_package_error(PackageError::argument("by: " + unknown_size_dimension(word)));
    dims.push_back(*dim);
  }
  // An empty sequence passes the loop without a fault, so it has to be refused here.
  if (dims.empty()) raise_package_error(PackageError::argument("by: no dimension"));
  return dims;
}

// `by` is read into plain C++ values while the GIL is still held, because walking it and raising
// for it call Python.
SizeTable size_of(RecordRef<Application, "app"> app, py::object by) {
  const auto dims = dimensions_of(by);
  // From here to the return nothing may touch a Python object. The destructor takes the GIL back,
  // also when an exception leaves the function, before pybind11 converts the result.
  py::gil_scoped_release unlocked;
  return size_table(attribute_size(*app), dims);
}

// Both sides are tabled by the same dimensions, parsed once, so that their rows have paths of the
// same form to be matched by.
SizeDiff size_diff_of(RecordRef<Application, "old"> old, RecordRef<Application, "new"> now, py::object by) {
  const auto dims = dimensions_of(by);
  py::gil_scoped_release unlocked;
  return size_diff(attribute_size(*old), attribute_size(*now), dims);
}

}  // namespace

void bind_size(py::module_& m) {
  bind_result<SizeRow>(m, "One row of a size table: its path of names, memory and file bytes, the tiles it is on "
                          "and its bytes on its largest tile.");
  bind_result<TileSize>(m, "One tile's window: used and free bytes.");
  bind_result<SizeTable>(m, "Where tile memory goes: rows depth first (largest first), the total, every tile "
                            "least free first, and the headroom.");
  bind_result<SizeChange>(m, "One row on both sides, matched by names: before, after and the delta.");
  bind_result<TileGrowth>(m, "A tile's used bytes on both sides, matched by physical tile.");
  bind_result<SizeDiff>(m, "Two packages' size tables compared, rows by the size of their delta.");
  // One tuple serves as the default of both functions. Being immutable, it cannot be changed by
  // one call for the next.
  const py::tuple default_by = py::make_tuple("kind", "name");
  m.def("size", &size_of, py::arg("app"), py::arg("by") = default_by,
        R"(Every byte of every tile's memory window attributed once (slices, then segments, then free)
and grouped by `by`, in order, among "tile", "kind", "name", "region", "symbol", "segment".
The package need not validate. Raises ArgumentError (a ValueError) for an unknown dimension.)");
  m.def("size_diff", &size_diff_of, py::arg("old"), py::arg("new"), py::arg("by") = default_by,
        R"(The size tables of `old` and `new` compared row by row, matched by their names, and their
tiles by physical tile. Raises ArgumentError (a ValueError) for an unknown dimension.)");
}

}  // namespace kiv_package::python
