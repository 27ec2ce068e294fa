/*
 * Lets Python write a package record to a path or to a binary file object. A path is turned into
 * bytes through Python's os module, then written with the interpreter lock released; a failure
 * comes back as a value and is raised once the lock is held again. A file object gets the finished
 * package bytes in one write() call.
 */
#include <string>

#include "arguments.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "kiv_package/writer.hpp"

namespace kiv_package::python {

namespace {

void write(RecordRef<Application, "app"> app, py::handle target, Flag<"validate"> validate) {
  if (py::isinstance<py::str>(target) || py::hasattr(target, "__fspath__")) {
    const auto os = py::module_::import("os");
    // The name as given (str or bytes) for the error, as read() names it.
    const py::object name = os.attr("fspath")(target);
    const std::string path = os.attr("fsencode")(name).cast<std::string>();
    const Application& record = *app;
    std::expected<void, PackageError> written;
    {
      // No Python object may be touched in this block, so path and record are prepared before it
      // and the error is raised after it.
      py::gil_scoped_release unlocked;
      // Checked before the file is touched: a package that does not read is not written.
      written = validate ? write_checked_package(record, std::filesystem::path(path))
                         : write_package(record, std::filesystem::path(path));
    }
    if (!written) raise_package_error(written.error(), name);
    return;
  }
  // Tested second: an object with both __fspath__ and write counts as a path.
  if (py::hasattr(target, "write")) {
    target.attr("write")(package_bytes_of(*app, validate));
    return;
  }
  // A plain bytes target also ends here, though __fspath__ may return bytes.
  throw py::type_error("write() takes a path (str or os.PathLike) or a binary file, not " +
                       type_name_of(target));
}

}  // namespace

void bind_write(py::module_& m) {
  m.def("write", &write, py::arg("app"), py::arg("target"), py::kw_only(),
        py::arg("validate") = Flag<"validate">{true},
        R"(Writes `app` as a package to `target`: a path (str or os.PathLike), written whole or not
at all (a failed write leaves an earlier file as it was; the README names the rules), or a
binary file object. The package is checked to read first: one that does not validate is refused
with the PackageError app.validate() raises, and nothing is written. validate=False writes it
anyway, to make a broken package on purpose. Raises PackageError (kind "Io") when the file
cannot be written, TypeError for a target of another type.)");
}

}  // namespace kiv_package::python
