#pragma once

#include <expected>
#include <string>

#include <pybind11/pybind11.h>

#include "kiv_package/error.hpp"

namespace kiv_package::python {

namespace py = pybind11;

// Takes PackageError from kiv_package._errors, where it is defined in Python so that it pickles
// with its attributes (errors cross process pools).
void init_errors(py::module_& m);

// Raises kiv_package.PackageError with the error's kind, debug rendering and sentence. An Io
// error is also the OSError of its errno, with `filename` (the path as given, or None).
[[noreturn]] void raise_package_error(const PackageError& error, py::handle filename = {});

// Raises the plain OSError of an `Io` error's errno (FileNotFoundError, ...), no PackageError:
// for a file or folder that is the caller's, not the package's. `filename` as for
// raise_package_error.
[[noreturn]] void raise_os_error(const IoError& error, py::handle filename = {});

// Issues a warning of `category` (PyExc_UserWarning, ...) at the caller's line, outside the
// module's own Python code; a filter that makes it an error raises it.
void warn(PyObject* category, const std::string& message);

// The value of a library result, or the raised error.
template <typename T>
T value_or_raise(std::expected<T, PackageError>&& result) {
  if (!result) raise_package_error(result.error());
  return std::move(*result);
}

}  // namespace kiv_package::python
