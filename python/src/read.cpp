/*
 * Turns a path or a bytes-like object into one Python Application. with_package_source picks the
 * stream, runs Application::read on it with the GIL released and raises any failure; the record
 * becomes a Python object only once the GIL is back.
 */
#include <memory>
#include <string>
#include <system_error>

#include "bindings.hpp"
#include "errors.hpp"
#include "package_source.hpp"
#include "kiv_package/application.hpp"
#include "kiv_package/input.hpp"

namespace kiv_package::python {

namespace {

py::object read(py::handle source) {
  Application app = with_package_source<Application>(
      source, "read", [](std::unique_ptr<InputStream> input) {
        return Application::read(std::move(input));
      });
  // Moved, so the record object takes over the package's data instead of copying it.
  return py::cast(std::move(app), py::return_value_policy::move);
}

}  // namespace

void bind_read(py::module_& m) {
  m.def("read", &read, py::arg("source"),
        R"(Reads one application package and returns its validated Application.

`source` is a path (str or os.PathLike) or a bytes-like object holding the whole package.
The read runs without the GIL, so several threads can read packages at once.

Raises PackageError for every failure to read or accept the package and TypeError for a
source of another type. A path that cannot be read gives kind "Io", an error that is also the
OSError of its errno (FileNotFoundError, PermissionError, ...) with errno and filename set.)");
}

}  // namespace kiv_package::python
