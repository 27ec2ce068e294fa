#include "errors.hpp"

#include "text.hpp"

namespace kiv_package::python {

namespace {

// Owned for the life of the process: the exception class must outlive every module object.
PyObject* package_error = nullptr;
// kiv_package._errors._io_error, which builds an Io error that is also an OSError.
PyObject* io_error = nullptr;


}  // namespace

void init_errors(py::module_& m) {
  py::object cls = py::module_::import("kiv_package._errors").attr("PackageError");
  package_error = cls.inc_ref().ptr();
  io_error = py::object(py::module_::import("kiv_package._errors").attr("_io_error")).release().ptr();
  m.attr("PackageError") = cls;
}

void raise_package_error(const PackageError& error, py::handle filename) {
  py::object instance;
  if (const auto* os_error = std::get_if<std::error_code>(&error.cause())) {
    instance = py::handle(io_error)(to_str(error.message()), to_str(error.debug()), os_error->value(),
                                    filename.ptr() == nullptr ? py::none() : py::reinterpret_borrow<py::object>(filename));
  } else {
    instance = py::handle(package_error)(to_str(error.message()), to_str(PackageError::kind_name(error.kind())), to_str(error.debug()));
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
  throw py::error_already_set();
}

}  // namespace kiv_package::python
