#include "records.hpp"

#include <cstddef>
#include <vector>

#include "arguments.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "kiv_package/writer.hpp"

namespace kiv_package::python {

namespace {

using ApplicationObject = RecordObject<Application>;

}  // namespace

py::bytes package_bytes_of(const Application& app, bool validate) {
  std::expected<std::vector<std::byte>, PackageError> bytes;
  {
    py::gil_scoped_release unlocked;
    bytes = validate ? checked_package_bytes(app) : package_bytes(app);
  }
  if (!bytes) raise_package_error(bytes.error());
  return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
}

py::bytes application_bytes(const ApplicationObject& self) {
  return package_bytes_of(*snapshot_of(self), false);
}

namespace {

void validate(const ApplicationObject& self) {
  // A named local, because app refers into it and must stay alive through the unlocked call.
  const auto snapshot = snapshot_of(self);
  const Application& app = *snapshot;
  std::expected<std::vector<std::byte>, PackageError> checked;
  {
    py::gil_scoped_release unlocked;
    checked = checked_package_bytes(app);
  }
  if (!checked) raise_package_error(checked.error());
}

}  // namespace

void bind_records(py::module_& m) {
  // Walks the field descriptions from the root record down: every record and enumeration an
  // Application holds is bound on the way.
  bind_record<Application>(m);

  auto cls = py::reinterpret_borrow<py::class_<ApplicationObject>>(py::type::of<ApplicationObject>());
  cls.def("to_bytes",
          [](const ApplicationObject& self, Flag<"validate"> validate) {
            return package_bytes_of(*snapshot_of(self), validate);
          },
          py::kw_only(), py::arg("validate") = Flag<"validate">{true},
          R"(The package in the standard stream framing, as the library's writer writes it (the
header of the supported layout), once it is known to read. Raises the PackageError validate()
raises for a package that does not validate; validate=False gives the bytes of any package, to
make a broken one on purpose.)")
      .def("validate", &validate,
           R"(Raises the PackageError that reading the written package would raise, or returns
None. Nothing is written.)")
      .def("__reduce__",
           [](const py::object& self) {
             // Not validated: a package under construction pickles too.
             return py::make_tuple(py::module_::import("kiv_package").attr("_unpickle_application"),
                                   py::make_tuple(application_bytes(self.cast<const ApplicationObject&>())));
           },
           "An Application pickles as its package bytes.");
}

}  // namespace kiv_package::python
