#pragma once

// Every record of the library as a Python class, bound generically from the field descriptions
// in kiv_package/fields.hpp: a field added there appears here with no edit.
//
// Records are values the caller can build and change: keyword constructors with the record's
// defaults, assignable fields, and lists that are real Python lists (record_object.hpp says how
// the Python objects and the library's records meet).

#include <string>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "arguments.hpp"
#include "enums.hpp"
#include "kiv_package/fields.hpp"
#include "pickling.hpp"
#include "record_object.hpp"
#include "values.hpp"

namespace kiv_package::python {

namespace py = pybind11;

template <typename T>
void bind_type(py::module_& m);

// A fresh Python object for a field value, which it takes over.
template <typename T>
py::object make_python(T&& value) {
  using Type = std::remove_cvref_t<T>;
  if constexpr (DescribedRecord<Type>) {
    return py::cast(RecordObject<Type>(std::forward<T>(value)));
  } else if constexpr (Vector<Type>) {
    py::list out(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      if constexpr (std::is_lvalue_reference_v<T>) {
        out[i] = make_python(value[i]);
      } else {
        out[i] = make_python(std::move(value[i]));
      }
    }
    return out;
  } else {
    return scalar_to_python(value);
  }
}

// A record list copied into a Python list of record objects.
template <typename T>
py::list list_of(const std::vector<T>& values) {
  return py::reinterpret_borrow<py::list>(make_python(values));
}

// Checks a value given for a list or record field and returns what the field then holds: the
// same list or record object (so that the caller's object is the field, as with any Python
// attribute), or a new list made from another sequence (a tuple, a numpy array) or from a list
// whose numbers are not all plain ints.
template <typename T>
py::object checked_composite(py::handle value, const PathStep& path) {
  if constexpr (DescribedRecord<T>) {
    if (!py::isinstance<RecordObject<T>>(value)) fail_type(path, std::string(RecordFields<T>::name), value);
    return py::reinterpret_borrow<py::object>(value);
  } else {
    using Element = typename T::value_type;
    if (!is_list_like(value)) fail_type(path, "list", value);
    const auto sequence = py::reinterpret_borrow<py::sequence>(value);
    const std::size_t size = sequence.size();
    bool same = PyList_Check(value.ptr());
    py::list items(size);
    for (std::size_t i = 0; i < size; ++i) {
      const PathStep step{&path, {}, i};
      py::object item = sequence[i];
      if constexpr (DescribedRecord<Element>) {
        if (!py::isinstance<RecordObject<Element>>(item)) fail_type(step, std::string(RecordFields<Element>::name), item);
      } else {
        const Element number = from_python<Element>(item, step);
        if (!PyLong_CheckExact(item.ptr())) {
          item = py::int_(number);
          same = false;
        }
      }
      items[i] = std::move(item);
    }
    if (same) return py::reinterpret_borrow<py::object>(value);
    return items;
  }
}

// Field `info` (the `index`-th) of `object`, as Python sees it.
template <DescribedRecord Record, typename Info>
py::object get_field(RecordObject<Record>& object, const Info& info, std::size_t index) {
  using Type = typename Info::value_type;
  if constexpr (kComposite<Type>) {
    py::object& held = object.held[index];
    if (!held) {
      Type& field = info.get(object.writable());
      held = make_python(std::move(field));
      field = Type{};
    }
    return held;
  } else {
    return scalar_to_python(info.get(*object.value));
  }
}

template <DescribedRecord Record, typename Info>
void set_field(RecordObject<Record>& object, const Info& info, std::size_t index, py::handle value) {
  using Type = typename Info::value_type;
  const PathStep root{nullptr, RecordFields<Record>::name};
  const PathStep path{&root, info.name};
  if constexpr (kComposite<Type>) {
    py::object checked = checked_composite<Type>(value, path);
    info.get(object.writable()) = Type{};
    object.held[index] = std::move(checked);
  } else {
    Type checked = from_python<Type>(value, path);
    info.get(object.writable()) = std::move(checked);
  }
}

// The kinds of field to_dict and from_dict walk: (name, kind, detail), kind one of "int"
// (detail: bits), "str", "bytes", "enum" (the class), "record" (the class), "records" (the
// element class), "ints" (bits).
template <DescribedRecord Record>
py::tuple field_kinds() {
  py::list kinds;
  for_each_field<Record>([&](const auto& info) {
    using Type = typename std::remove_cvref_t<decltype(info)>::value_type;
    const py::str name(info.name.data(), info.name.size());
    if constexpr (std::is_same_v<Type, std::string>) {
      kinds.append(py::make_tuple(name, "str", py::none()));
    } else if constexpr (std::is_same_v<Type, SharedBytes>) {
      kinds.append(py::make_tuple(name, "bytes", py::none()));
    } else if constexpr (DescribedEnum<Type>) {
      kinds.append(py::make_tuple(name, "enum", py::handle(EnumClass<Type>::cls)));
    } else if constexpr (std::is_unsigned_v<Type>) {
      kinds.append(py::make_tuple(name, "int", std::numeric_limits<Type>::digits));
    } else if constexpr (DescribedRecord<Type>) {
      kinds.append(py::make_tuple(name, "record", py::type::of<RecordObject<Type>>()));
    } else {
      using Element = typename Type::value_type;
      if constexpr (DescribedRecord<Element>) {
        kinds.append(py::make_tuple(name, "records", py::type::of<RecordObject<Element>>()));
      } else {
        kinds.append(py::make_tuple(name, "ints", std::numeric_limits<Element>::digits));
      }
    }
  });
  return py::tuple(kinds);
}

template <DescribedRecord Record>
std::string repr_object(RecordObject<Record>& object) {
  std::string out(RecordFields<Record>::name);
  out += '(';
  std::size_t index = 0;
  for_each_field<Record>([&](const auto& info) {
    const std::size_t i = index++;
    if (i > 0) out += ", ";
    out += info.name;
    out += '=';
    const py::object& held = object.held[i];
    if (!held) {
      out += repr_of(info.get(*object.value), info.format);
    } else if (PyList_Check(held.ptr())) {
      // A package can hold millions of items: a few are shown.
      const auto list = py::reinterpret_borrow<py::list>(held);
      out += '[';
      for (std::size_t k = 0; k < list.size() && k < kListReprItems; ++k) {
        if (k > 0) out += ", ";
        out += py::repr(list[k]).cast<std::string>();
      }
      if (list.size() > kListReprItems) out += ", ...(" + std::to_string(list.size() - kListReprItems) + " more)";
      out += ']';
    } else {
      out += py::repr(held).cast<std::string>();
    }
  });
  return out + ')';
}

template <DescribedRecord Record>
void bind_record(py::module_& m) {
  static bool bound = false;
  if (bound) return;
  bound = true;
  using Object = RecordObject<Record>;
  const std::string name(RecordFields<Record>::name);
  std::string doc = "Record " + name + " of a package. " + name +
                    "(**fields) takes any of its fields by keyword; the others keep their defaults. Fields: ";
  for_each_field<Record>([&](const auto& info) { doc += std::string(info.name) + ", "; });
  doc.resize(doc.size() - 2);
  doc += ".";

  py::class_<Object> cls(m, name.c_str(), doc.c_str());
  cls.def(py::init([name](const py::args& positional, const py::kwargs& fields) {
            // Named here rather than by pybind11, whose error would quote every argument.
            if (!positional.empty()) {
              throw py::type_error(name + "() takes its fields by keyword only, not " +
                                   std::to_string(positional.size()) + " positional argument" +
                                   (positional.size() == 1 ? "" : "s"));
            }
            Object object;
            for (const auto& [key, value] : fields) {
              const std::string field = py::str(key);
              bool known = false;
              std::size_t index = 0;
              for_each_field<Record>([&](const auto& info) {
                const std::size_t i = index++;
                if (known || info.name != field) return;
                known = true;
                set_field(object, info, i, value);
              });
              if (!known) throw py::type_error(name + "() has no field '" + field + "'");
            }
            return object;
          }),
          ("A " + name + " with the given fields and the defaults of the others.").c_str());

  std::size_t index = 0;
  for_each_field<Record>([&](const auto& info) {
    using Value = typename std::remove_cvref_t<decltype(info)>::value_type;
    bind_type<Value>(m);
    const std::size_t i = index++;
    const std::string field_doc = type_name<Value>() + ": the record's " + std::string(info.name) + ".";
    cls.def_property(
        std::string(info.name).c_str(), [info, i](Object& self) { return get_field(self, info, i); },
        [info, i](Object& self, py::handle value) { set_field(self, info, i, value); }, field_doc.c_str());
  });

  cls.def("__repr__", [](Object& self) { return repr_object(self); },
          "The record's fields; addresses in hexadecimal, long lists cut short.")
      .def("__eq__",
           [](const Object& self, const py::object& other) -> py::object {
             if (!py::isinstance<Object>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(*snapshot_of(self) == *snapshot_of(other.cast<const Object&>()));
           },
           "Equal when every field is equal (segment bytes by content).")
      .def("__copy__",
           [](Object& self) {
             std::size_t i = 0;
             for_each_field<Record>([&](const auto& info) { (void)get_field(self, info, i++); });
             return Object(self);
           },
           "A new record whose list and record fields are the same objects as this one's.")
      .def("__deepcopy__",
           [](const Object& self, const py::handle&) { return Object(*snapshot_of(self)); },
           py::arg("memo"), "A new record sharing nothing that can change with this one.");
  cls.attr("__hash__") = py::none();
  cls.attr("__module__") = "kiv_package";
  cls.attr("_fields") = field_kinds<Record>();
  cls.attr("_field_types") = field_types<Record>();

  if constexpr (!std::is_same_v<Record, Application>) {
    // The fields in order; a package pickles as its bytes instead (module.cpp).
    cls.def(py::pickle(
        [](py::object self) {
          py::list state;
          for_each_field<Record>([&](const auto& info) {
            py::object value = self.attr(py::str(info.name.data(), info.name.size()));
            if (PyMemoryView_Check(value.ptr())) {
              value = py::reinterpret_steal<py::object>(PyBytes_FromObject(value.ptr()));
              if (!value) throw py::error_already_set();
            }
            state.append(value);
          });
          return py::tuple(state);
        },
        [](const py::tuple& state) {
          if (state.size() != kFieldCount<Record>) throw py::value_error("not a pickled " + std::string(RecordFields<Record>::name));
          Object object;
          std::size_t i = 0;
          for_each_field<Record>([&](const auto& info) {
            set_field(object, info, i, state[i]);
            ++i;
          });
          return object;
        }));
    def_reduce(cls);
  }
}

template <typename T>
void bind_type(py::module_& m) {
  if constexpr (DescribedEnum<T>) bind_enum<T>(m);
  else if constexpr (DescribedRecord<T>) bind_record<T>(m);
  else if constexpr (Vector<T>) bind_type<typename T::value_type>(m);
}

}  // namespace kiv_package::python
