#pragma once

// Every record of the library as a read-only Python class, bound generically from the field
// descriptions in kiv_package/fields.hpp: a field added there appears here with no edit.
//
// Records are never copied into Python: an Application read from a package is owned by its
// Python object, and every nested record or list handed out is a view into it that keeps that
// owner alive. That is why records are read-only: a view can never see its storage move.

#include <string>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "arguments.hpp"
#include "enums.hpp"
#include "kiv_package/fields.hpp"
#include "values.hpp"

namespace kiv_package::python {

namespace py = pybind11;

template <typename T>
void bind_type(py::module_& m);

template <typename T>
void bind_list(py::module_& m) {
  static bool bound = false;
  if (bound) return;
  bound = true;
  bind_type<T>(m);
  using View = ListView<T>;
  const std::string name = "_" + (std::is_integral_v<T> ? std::string("Int") : type_name<T>()) + "List";
  const std::string doc = "A read-only sequence of " + type_name<T>() + " inside a package record.";

  // Python-side normalisation of an index, negative ones counted from the end.
  auto position = [](const View& view, py::ssize_t index) {
    const auto size = static_cast<py::ssize_t>(view.items->size());
    if (index < 0) index += size;
    if (index < 0 || index >= size) throw py::index_error("list index out of range");
    return static_cast<std::size_t>(index);
  };
  auto item = [](const View& view, std::size_t i) { return to_python((*view.items)[i], view.owner); };

  // Holds its own share of the owner, so it outlives the list it came from.
  struct Iterator {
    View view;
    std::size_t next = 0;
  };
  py::class_<Iterator>(m, (name + "Iterator").c_str(), ("Iterator over a " + name + ".").c_str())
      .def("__iter__", [](py::object self) { return self; }, "The iterator itself.")
      .def("__next__",
           [=](Iterator& it) {
             if (it.next >= it.view.items->size()) throw py::stop_iteration();
             return item(it.view, it.next++);
           },
           "The next item.");

  py::class_<View> cls(m, name.c_str(), doc.c_str());
  cls.def("__len__", [](const View& view) { return view.items->size(); }, "Number of items.")
      // One overload that sorts its key itself: pybind11's error for a key no overload takes
      // would quote the key in full.
      .def("__getitem__",
           [=](const View& view, const py::object& key) -> py::object {
             if (PySlice_Check(key.ptr())) {
               py::ssize_t start = 0, stop = 0, step = 0, count = 0;
               if (!py::reinterpret_borrow<py::slice>(key).compute(static_cast<py::ssize_t>(view.items->size()),
                                                                  &start, &stop, &step, &count)) {
                 throw py::error_already_set();
               }
               py::list out(count);
               for (py::ssize_t k = 0; k < count; ++k) {
                 out[static_cast<std::size_t>(k)] = item(view, static_cast<std::size_t>(start + k * step));
               }
               return out;
             }
             if (!PyIndex_Check(key.ptr())) {
               throw py::type_error("list indices must be integers or slices, not " + type_name_of(key));
             }
             const py::ssize_t index = PyNumber_AsSsize_t(key.ptr(), PyExc_IndexError);
             if (index == -1 && PyErr_Occurred()) throw py::error_already_set();
             return item(view, position(view, index));
           },
           py::arg("key"), "The item at an index (negative ones count from the end), or a slice's items as a list.")
      .def("__iter__", [](const View& view) { return Iterator{view, 0}; }, "Iterates over the items.")
      .def("__eq__",
           [](const View& view, const py::object& other) -> py::object {
             if (py::isinstance<View>(other)) return py::bool_(*view.items == *other.cast<const View&>().items);
             if (!py::isinstance<py::list>(other) && !py::isinstance<py::tuple>(other)) {
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             }
             const auto sequence = py::reinterpret_borrow<py::sequence>(other);
             if (sequence.size() != view.items->size()) return py::bool_(false);
             for (std::size_t i = 0; i < view.items->size(); ++i) {
               if (!to_python((*view.items)[i], view.owner).equal(sequence[i])) return py::bool_(false);
             }
             return py::bool_(true);
           },
           "Equal to the same list of another record, or to a list or tuple of equal items.")
      .def("index",
           [=](const View& view, const py::object& value) {
             for (std::size_t i = 0; i < view.items->size(); ++i) {
               if (item(view, i).equal(value)) return i;
             }
             throw py::value_error("item is not in the list");
           },
           "Position of the first item equal to `value`; ValueError when there is none.")
      .def("count",
           [=](const View& view, const py::object& value) {
             std::size_t n = 0;
             for (std::size_t i = 0; i < view.items->size(); ++i) n += item(view, i).equal(value) ? 1 : 0;
             return n;
           },
           "Number of items equal to `value`.")
      .def("__repr__", [](const View& view) { return repr_of(*view.items); }, "The items, at most eight shown.");
  cls.attr("__hash__") = py::none();
  cls.attr("__module__") = "kiv_package";
  py::module_::import("collections.abc").attr("Sequence").attr("register")(cls);
}

template <DescribedRecord Record>
void bind_record(py::module_& m) {
  static bool bound = false;
  if (bound) return;
  bound = true;
  const std::string name(RecordFields<Record>::name);
  std::string doc = "Read-only record " + name + " of a package; fields: ";
  for_each_field<Record>([&](const auto& info) { doc += std::string(info.name) + ", "; });
  doc.resize(doc.size() - 2);
  doc += ".";

  py::class_<Record> cls(m, name.c_str(), doc.c_str());
  for_each_field<Record>([&](const auto& info) {
    using Value = typename std::remove_cvref_t<decltype(info)>::value_type;
    bind_type<Value>(m);
    const std::string field_doc = type_name<Value>() + ": the record's " + std::string(info.name) + ".";
    cls.def_property_readonly(
        std::string(info.name).c_str(),
        [info](const py::object& self) { return to_python(info.get(self.cast<const Record&>()), self); },
        field_doc.c_str());
  });
  cls.def("__repr__", [](const Record& record) { return repr_record(record); },
          "The record's fields; addresses in hexadecimal, long lists cut short.")
      .def("__eq__",
           [](const Record& record, const py::object& other) -> py::object {
             if (!py::isinstance<Record>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(record == other.cast<const Record&>());
           },
           "Equal when every field is equal (segment bytes by content).");
  cls.attr("__hash__") = py::none();
  cls.attr("__module__") = "kiv_package";
}

template <typename T>
void bind_type(py::module_& m) {
  if constexpr (DescribedEnum<T>) bind_enum<T>(m);
  else if constexpr (DescribedRecord<T>) bind_record<T>(m);
  else if constexpr (IsVector<T>::value) bind_list<typename IsVector<T>::element>(m);
}

}  // namespace kiv_package::python
