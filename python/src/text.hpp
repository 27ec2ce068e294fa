#pragma once

#include <string_view>

#include <pybind11/pybind11.h>

namespace kiv_package::python {

namespace py = pybind11;

// A Python str from UTF-8 text. Record texts are checked while reading, but an error's sentence
// can quote bytes of a broken package: those are shown as \xNN escapes instead of failing.
inline py::str to_str(std::string_view text) {
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                       "backslashreplace");
  if (str == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

}  // namespace kiv_package::python
