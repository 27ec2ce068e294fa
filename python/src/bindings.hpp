#pragma once

// The parts of the module, each registered by its own file.

#include <pybind11/pybind11.h>

#include "kiv_package/application.hpp"
#include "record_object.hpp"  // every binding takes and returns records as the record objects

namespace kiv_package::python {

namespace py = pybind11;

void bind_records(py::module_& m);     // records.cpp: Application and every record in it
void bind_dicts(py::module_& m);       // dicts.cpp: Application.to_dict, from_dict
void bind_read(py::module_& m);        // read.cpp: read(), read_unvalidated()
void bind_operations(py::module_& m);  // operations.cpp: tile images, binding sizes
void bind_symbolizer(py::module_& m);  // symbolizer.cpp: Symbolizer and its answers
void bind_tensor_io(py::module_& m);   // tensor_io.cpp: place_tensor, gather, load_images
void bind_profile_report(py::module_& m);  // profile_report.cpp: profile_report() and its sums
void bind_compare_profiles(py::module_& m);  // compare_profiles.cpp: compare_profiles(), planned cycles
void bind_lint(py::module_& m);        // lint.cpp: lint() and Finding
void bind_write(py::module_& m);       // write.cpp: write()
void bind_triage(py::module_& m);      // triage.cpp: triage() and its records
void bind_size(py::module_& m);        // size.cpp: size(), size_diff() and their records
void bind_trace(py::module_& m);       // trace.cpp: write_trace()

// The package bytes of an Application object (not validated) or record (records.cpp); with
// `validate`, the validation error is raised instead of the bytes of a package that does not
// read. The record must be one no other thread can change (a snapshot), as the bytes are made
// without the GIL.
py::bytes application_bytes(const RecordObject<Application>& app);
py::bytes package_bytes_of(const Application& app, bool validate);

}  // namespace kiv_package::python
