#pragma once

// The memory of a Python object that exports a buffer (bytes, bytearray, memoryview, mmap, a
// numpy array), held for as long as this lives: while exported it cannot be resized, so the
// span stays valid even with the GIL released. Taken and released with the GIL held.

#include <cstddef>
#include <span>
#include <string>

#include <pybind11/pybind11.h>

namespace kiv_package::python {

namespace py = pybind11;

class HeldBuffer {
 public:
  // Asks `source` for a buffer with the PyBUF_* `flags`; when it has none, raises TypeError
  // "NEEDS, not a TYPE", NEEDS saying what the caller takes ("gather() needs a ... buffer").
  HeldBuffer(py::handle source, int flags, const std::string& needs) {
    if (PyObject_GetBuffer(source.ptr(), &view_, flags) != 0) {
      PyErr_Clear();
      throw py::type_error(needs + ", not a " +
                           std::string(py::str(py::type::handle_of(source).attr("__name__"))));
    }
  }
  ~HeldBuffer() { PyBuffer_Release(&view_); }
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;

  // Writable only when PyBUF_WRITABLE was asked for.
  std::span<std::byte> bytes() const {
    return {static_cast<std::byte*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

}  // namespace kiv_package::python
