#include <memory>
#include <string>
#include <system_error>

#include "bindings.hpp"
#include "errors.hpp"
#include "package_source.hpp"
#include "kiv_package/application.hpp"
#include "kiv_package/input.hpp"
#include "kiv_package/unvalidated_read.hpp"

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

// Decoded, with the header of the supported layout, and not validated: what a package that a
// read refuses still shows, and what a pickled Application (which may not validate yet) holds.
py::object read_unvalidated_source(py::handle source) {
  Application app = with_package_source<Application>(
      source, "read_unvalidated",
      // The header before the sections, as a read judges it: a package that a read refuses for
      // its header is refused for it here too, whatever its sections hold.
      [](std::unique_ptr<InputStream> input) { return read_without_validation(std::move(input)); });
  return py::cast(std::move(app), py::return_value_policy::move);
}

}  // namespace

void bind_read(py::module_& m) {
  m.def("read", &read, py::arg("source"),
        R"(Reads one application package and returns its validated Application.

`source` is a path (str or os.PathLike) or a bytes-like object holding the whole package. The
rule is by type: a str, or any os.PathLike (of str or of bytes), is a path; bytes, bytearray,
memoryview and every other bytes-like object are the package's own bytes, so read(b"x.kivpkg")
reads those eight bytes as a package, not the file (give os.fsdecode(path) or a pathlib.Path).
The read runs without the GIL, so several threads can read packages at once.

Raises PackageError for every failure to read or accept the package and TypeError for a
source of another type. A path that cannot be read gives kind "Io", an error that is also the
OSError of its errno (FileNotFoundError, PermissionError, ...) with errno and filename set.)");

  m.def("read_unvalidated", &read_unvalidated_source, py::arg("source"),
        R"(Reads one application package as decoded, without validating it: a package that read()
refuses is shown as it stands. app.validate() then gives the first error, lint(app) every one.

`source` is taken as read() takes it, and the read runs without the GIL too. What cannot be
decoded is still raised as read() raises it (PackageError): a header of another device layout
(kind "Invalid", "incompatible package header"), framing and Cap'n Proto faults ("Capnp"),
text that is not UTF-8 ("Utf8"), an enumerant the schema lacks ("SchemaEnum"); a path that
cannot be read gives kind "Io". TypeError for a source of another type.)");
}

}  // namespace kiv_package::python
