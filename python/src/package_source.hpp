#pragma once

// The package argument of read(), read_unvalidated() and lint(): a path (str or os.PathLike) or a
// bytes-like object.

#include <pybind11/pybind11.h>

#include <expected>
#include <memory>
#include <span>
#include <string>

#include "errors.hpp"
#include "held_buffer.hpp"
#include "kiv_package/input.hpp"

namespace kiv_package::python {

namespace py = pybind11;

// Runs `use(input)` on a stream over `source` without the GIL, so several threads can read at
// once, and returns its value; a failure (a file that cannot be opened among them) is raised as
// PackageError, naming the path as given. `takes` is what the TypeError for another type says
// the function takes.
template <typename Result, typename Use>
Result with_package_source(py::handle source, const char* function, Use&& use,
                           const char* takes = "a path (str or os.PathLike) or a bytes-like object") {
  std::expected<Result, PackageError> result;
  if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
    const auto os = py::module_::import("os");
    // The name as given (str or bytes) for the error; fsencode gives the bytes the OS knows the
    // name by, undecodable names included.
    const py::object name = os.attr("fspath")(source);
    const std::string path = os.attr("fsencode")(name).cast<std::string>();
    {
      py::gil_scoped_release unlocked;
      auto input = FileInput::open(path);
      if (input) {
        result = use(std::move(*input));
      } else {
        result = std::unexpected(std::move(input.error()));
      }
    }
    if (!result) raise_package_error(result.error(), name);
  } else if (PyObject_CheckBuffer(source.ptr())) {
    // Read in place: the buffer stays exported (and so unresizable) until the read is over, and
    // is released only once the GIL is back.
    const HeldBuffer buffer(source, PyBUF_SIMPLE, std::string(function) + "() needs a contiguous bytes-like object");
    {
      py::gil_scoped_release unlocked;
      result = use(std::make_unique<MemoryInput>(buffer.bytes()));
    }
    if (!result) raise_package_error(result.error());
  } else {
    throw py::type_error(std::string(function) + "() takes " + takes + ", not " +
                         std::string(py::str(py::type::handle_of(source).attr("__name__"))));
  }
  return std::move(*result);
}

}  // namespace kiv_package::python
