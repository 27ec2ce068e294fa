#pragma once

// The parts of the module, each registered by its own file.

#include <pybind11/pybind11.h>

namespace kiv_package::python {

namespace py = pybind11;

void bind_records(py::module_& m);     // records.cpp: Application and every record in it
void bind_read(py::module_& m);        // read.cpp: read()
void bind_operations(py::module_& m);  // operations.cpp: tile images, binding sizes
void bind_symbolizer(py::module_& m);  // symbolizer.cpp: Symbolizer and its answers
void bind_tensor_io(py::module_& m);   // tensor_io.cpp: place_tensor, gather, load_images
void bind_profile_report(py::module_& m);  // profile_report.cpp: profile_report() and its sums
void bind_lint(py::module_& m);        // lint.cpp: lint() and Finding

}  // namespace kiv_package::python
