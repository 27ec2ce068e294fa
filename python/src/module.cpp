#include <string>

#include "bindings.hpp"
#include "bytes_view.hpp"
#include "errors.hpp"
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
}
