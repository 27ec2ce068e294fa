#pragma once

// Pickling that every protocol takes. pybind11's py::pickle works through copyreg's protocol 2
// route alone: protocols 0 and 1 try to make the object without pybind11 and abort the
// interpreter. A __reduce__ names kiv_package._unpickle(cls, state) instead, which makes the
// object as protocol 2 does (cls.__new__, then __setstate__) under every protocol.

#include <pybind11/pybind11.h>

namespace kiv_package::python {

namespace py = pybind11;

// Adds __reduce__ to a class that has py::pickle's __getstate__ and __setstate__.
template <typename Class>
void def_reduce(Class& cls) {
  cls.def(
      "__reduce__",
      [](const py::object& self) {
        return py::make_tuple(py::module_::import("kiv_package").attr("_unpickle"),
                              py::make_tuple(py::type::handle_of(self), self.attr("__getstate__")()));
      },
      "Pickles as its class and __getstate__(), under every protocol.");
}

}  // namespace kiv_package::python
