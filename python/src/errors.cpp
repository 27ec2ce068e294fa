#include "errors.hpp"

#include "text.hpp"

namespace kiv_package::python {

namespace {

// Owned for the life of the process: the exception class must outlive every module object.
PyObject* package_error = nullptr;

const char* kind_name(PackageError::Kind kind) {
  switch (kind) {
    case PackageError::Kind::Capnp: return "Capnp";
    case PackageError::Kind::Io: return "Io";
    case PackageError::Kind::Utf8: return "Utf8";
    case PackageError::Kind::SchemaEnum: return "SchemaEnum";
    case PackageError::Kind::Invalid: return "Invalid";
  }
  return "Invalid";
}

}  // namespace

void init_errors(py::module_& m) {
  py::object cls = py::module_::import("kiv_package._errors").attr("PackageError");
  package_error = cls.inc_ref().ptr();
  m.attr("PackageError") = cls;
}

void raise_package_error(const PackageError& error) {
  py::handle cls(package_error);
  py::object instance = cls(to_str(error.message()), kind_name(error.kind()), to_str(error.debug()));
  PyErr_SetObject(package_error, instance.ptr());
  throw py::error_already_set();
}

}  // namespace kiv_package::python
