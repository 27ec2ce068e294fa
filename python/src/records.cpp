#include "records.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include <kj/exception.h>

#include "bindings.hpp"
#include "errors.hpp"
#include "kiv_package/unvalidated_read.hpp"
#include "kiv_package/writer.hpp"

namespace kiv_package::python {

namespace {

using ApplicationObject = RecordObject<Application>;

}  // namespace

py::bytes package_bytes_of(const Application& app) {
  std::expected<std::vector<std::byte>, PackageError> bytes;
  {
    py::gil_scoped_release unlocked;
    bytes = package_bytes(app);
  }
  if (!bytes) raise_package_error(bytes.error());
  return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
}

py::bytes application_bytes(const ApplicationObject& self) { return package_bytes_of(*snapshot_of(self)); }

namespace {

void validate(const ApplicationObject& self) {
  const auto snapshot = snapshot_of(self);
  const Application& app = *snapshot;
  std::expected<std::vector<std::byte>, PackageError> checked;
  {
    py::gil_scoped_release unlocked;
    checked = checked_package_bytes(app);
  }
  if (!checked) raise_package_error(checked.error());
}

// Unpickling: the bytes were written by `to_bytes`, from a package that may not validate yet.
py::object from_package_bytes(const py::bytes& bytes) {
  const std::string_view view = bytes;
  auto package = read_unvalidated(std::make_unique<MemoryInput>(
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(view.data()), view.size())));
  if (!package) raise_package_error(package.error());
  if (auto header = check_header(package->header); !header) raise_package_error(header.error());
  return py::cast(std::move(package->application));
}

}  // namespace

void bind_records(py::module_& m) {
  // Walks the field descriptions from the root record down: every record and enumeration an
  // Application holds is bound on the way.
  bind_record<Application>(m);

  m.def("_application_from_bytes", &from_package_bytes, py::arg("data"),
        "An Application from the bytes of a pickled one (not validated).");
  auto cls = py::reinterpret_borrow<py::class_<ApplicationObject>>(py::type::of<ApplicationObject>());
  cls.def("to_bytes", &application_bytes,
          R"(The package in the standard stream framing, as the library's writer writes it (the
header of the supported layout). Not validated: call validate() first to be sure it reads.)")
      .def("validate", &validate,
           R"(Raises the PackageError that reading the written package would raise, or returns
None. Nothing is written.)")
      .def("__reduce__",
           [](const py::object& self) {
             return py::make_tuple(py::module_::import("kiv_package").attr("_unpickle_application"),
                                   py::make_tuple(application_bytes(self.cast<const ApplicationObject&>())));
           },
           "An Application pickles as its package bytes.");
}

}  // namespace kiv_package::python
