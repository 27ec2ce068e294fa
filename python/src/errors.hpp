#pragma once

#include <expected>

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

// The value of a library result, or the raised error.
template <typename T>
T value_or_raise(std::expected<T, PackageError>&& result) {
  if (!result) raise_package_error(result.error());
  return std::move(*result);
}

}  // namespace kiv_package::python
