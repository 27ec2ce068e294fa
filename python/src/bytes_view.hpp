#pragma once

#include <optional>

#include <pybind11/pybind11.h>

#include "kiv_package/shared_bytes.hpp"

namespace kiv_package::python {

namespace py = pybind11;

// Registers the small object that owns a share of segment bytes for the memoryviews over them.
void init_bytes_view(py::module_& m);

// A read-only memoryview straight over `bytes`, no copy. Its owner holds a copy of the
// SharedBytes, so the bytes outlive the Application (and every record) they came from.
py::memoryview bytes_view(const SharedBytes& bytes);

// The bytes behind a memoryview that `bytes_view` made, when `value` is one viewing all of them.
std::optional<SharedBytes> shared_bytes_of(py::handle value);

}  // namespace kiv_package::python
