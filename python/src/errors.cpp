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

// The path of an Io error as Python shows it: as the caller gave it, else the library's.
py::object filename_of(const IoError& error, py::handle filename) {
  if (filename.ptr() != nullptr) return py::reinterpret_borrow<py::object>(filename);
  return error.path.empty() ? py::none() : py::object(to_str(error.path));
}

[[noreturn]] void raise_instance(const py::object& instance) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
  throw py::error_already_set();
}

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

void warn(PyObject* category, const std::string& message) {
  // Looked up at each warning: they are rare.
  py::module_::import("kiv_package._errors").attr("_warn")(py::handle(category), to_str(message));
}

void raise_os_error(const IoError& error, py::handle filename) {
  const int code = error.code.value();
  // OSError(errno, strerror, filename) is the subclass of the errno, as open() raises it.
  raise_instance(py::handle(PyExc_OSError)(code, py::module_::import("os").attr("strerror")(code),
                                           filename_of(error, filename)));
}

void raise_package_error(const PackageError& error, py::handle filename) {
  py::object instance;
  if (const IoError* os_error = error.io_error()) {
    py::object name = filename_of(*os_error, filename);
    instance = py::handle(io_error)(to_str(error.message()), to_str(error.debug()), os_error->code.value(), name);
  } else if (error.kind() == PackageError::Kind::Argument) {
    instance = py::handle(argument_error)(to_str(error.message()), to_str(error.debug()));
  } else {
    instance = py::handle(package_error)(to_str(error.message()), to_str(PackageError::kind_name(error.kind())), to_str(error.debug()));
  }
  raise_instance(instance);
}

}  // namespace kiv_package::python
