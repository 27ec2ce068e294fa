/*
 * Fills the _kiv_package extension module when Python first imports it: the doc string and
 * version, then the classes and functions that the init and bind calls add to the same module
 * object.
 */
#include <string>
#include <string_view>

#include "bindings.hpp"
#include "bytes_view.hpp"
#include "errors.hpp"
#include "kiv_package/fields.hpp"
#include "kiv_package/version.hpp"

PYBIND11_MODULE(_kiv_package, m) {
  namespace python = kiv_package::python;
  m.doc() = "Reads application packages of the kiv30 tiled accelerator (compiled part of kiv_package).";
  m.attr("__version__") = std::string(kiv_package::library_version());
  python::init_errors(m);
  python::init_bytes_view(m);
  python::bind_records(m);
  python::bind_dicts(m);
  python::bind_read(m);
  python::bind_operations(m);
  python::bind_symbolizer(m);
  python::bind_tensor_io(m);
  python::bind_profile_report(m);
  python::bind_compare_profiles(m);
  python::bind_lint(m);
  python::bind_write(m);
  python::bind_triage(m);
  python::bind_size(m);
  python::bind_trace(m);

  // The records fields.hpp describes, in its order: the stub's test checks each is bound.
  pybind11::list records;
  // The lambda takes the record type as a template parameter and no value, so no record is built
  // to learn its name.
  kiv_package::for_each_record([&]<typename Record>() {
    const std::string_view name = kiv_package::RecordFields<Record>::name;
    // Passed with its length, since a string_view need not end in a NUL.
    records.append(pybind11::str(name.data(), name.size()));
  });
  m.attr("_described_records") = pybind11::tuple(records);
}
