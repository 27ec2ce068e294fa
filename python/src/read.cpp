#include <memory>
#include <string>
#include <system_error>

#include "bindings.hpp"
#include "errors.hpp"
#include "kiv_package/application.hpp"
#include "kiv_package/input.hpp"

namespace kiv_package::python {

namespace {

// A view of a bytes-like object's memory, held for as long as a read looks at it; released with
// the GIL held.
class BufferView {
 public:
  explicit BufferView(py::handle source) {
    if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      throw py::type_error("read() needs a contiguous bytes-like object, not a " +
                           std::string(py::str(py::type::handle_of(source).attr("__name__"))));
    }
  }
  ~BufferView() { PyBuffer_Release(&view_); }
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;

  std::span<const std::byte> bytes() const {
    return {static_cast<const std::byte*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

std::expected<Application, PackageError> read_path(const std::string& path) {
  auto input = FileInput::open(path);
  if (!input) return std::unexpected(PackageError(input.error()));
  return Application::read(std::move(*input));
}

py::object read(py::handle source) {
  std::expected<Application, PackageError> app;
  if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
    const auto os = py::module_::import("os");
    // The name as given (str or bytes) for the error; fsencode gives the bytes the OS knows the
    // name by, undecodable names included.
    const py::object name = os.attr("fspath")(source);
    const std::string path = os.attr("fsencode")(name).cast<std::string>();
    {
      py::gil_scoped_release unlocked;
      app = read_path(path);
    }
    if (!app) raise_package_error(app.error(), name);
  } else if (PyObject_CheckBuffer(source.ptr())) {
    // Read in place: the buffer stays exported (and so unresizable) until the read is over, and
    // is released only once the GIL is back.
    const BufferView buffer(source);
    {
      py::gil_scoped_release unlocked;
      app = Application::read(std::make_unique<MemoryInput>(buffer.bytes()));
    }
    if (!app) raise_package_error(app.error());
  } else {
    throw py::type_error("read() takes a path (str or os.PathLike) or a bytes-like object, not " +
                         std::string(py::str(py::type::handle_of(source).attr("__name__"))));
  }
  return py::cast(std::move(*app), py::return_value_policy::move);
}

}  // namespace

void bind_read(py::module_& m) {
  m.def("read", &read, py::arg("source"),
        R"(Reads one application package and returns its validated Application.

`source` is a path (str or os.PathLike) or a bytes-like object holding the whole package.
The read runs without the GIL, so several threads can read packages at once.

Raises PackageError for every failure to read or accept the package and TypeError for a
source of another type. A path that cannot be read gives kind "Io", an error that is also the
OSError of its errno (FileNotFoundError, PermissionError, ...) with errno and filename set.)");
}

}  // namespace kiv_package::python
