#include "errors.hpp"

#include "text.hpp"

namespace kiv_package::python {

namespace {

// Owned for the life of the process: the exception class must outlive every module object.
PyObject* package_error = nullptr;
// kiv_package._errors._io_error, which builds an Io error that is also an OSError.
PyObject* io_error = nullptr;
// kiv_package._errors.ArgumentError, a ValueError: the caller's data, not the package, is at fault.
PyObject* argument_error = nullptr;


}  // namespace

void init_errors(py::module_& m) {
  py::object cls = py::module_::import("kiv_package._errors").attr("PackageError");
  package_error = cls.inc_ref().ptr();
  io_error = py::object(py::module_::import("kiv_package._errors").attr("_io_error")).release().ptr();
  m.attr("PackageError") = cls;
  py::object argument = py::module_::import("kiv_package._errors").attr("ArgumentError");
  argument_error = argument.inc_ref().ptr();
  m.attr("ArgumentError") = argument;
}

void raise_package_error(const PackageError& error, py::handle filename) {
  py::object instance;
  if (const IoError* os_error = error.io_error()) {
    py::object name = filename.ptr() != nullptr ? py::reinterpret_borrow<py::object>(filename)
                      : os_error->path.empty() ? py::none()
                                               : py::object(to_str(os_error->path));
    instance = py::handle(io_error)(to_str(error.message()), to_str(error.debug()), os_error->code.value(), name);
  } else if (error.kind() == PackageError::Kind::Argument) {
    instance = py::handle(argument_error)(to_str(error.message()), to_str(error.debug()));
  } else {
    instance = py::handle(package_error)(to_str(error.message()), to_str(PackageError::kind_name(error.kind())), to_str(error.debug()));
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
  throw py::error_already_set();
}

}  // namespace kiv_package::python
