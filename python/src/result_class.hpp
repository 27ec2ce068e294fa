#pragma once

// An operation's result as a read-only Python class, bound generically from its description in
// kiv_package/fields.hpp: a field added there appears here with no edit.

#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>

#include "enums.hpp"
#include "kiv_package/fields.hpp"
#include "record_object.hpp"
#include "values.hpp"

namespace kiv_package::python {

namespace py = pybind11;

// Elements of a list inside `owner`, each a view that keeps `owner` alive.
template <typename Items>
py::list views(const Items& items, py::handle owner) {
  py::list out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    out[i] = py::cast(&items[i], py::return_value_policy::reference_internal, owner);
  }
  return out;
}

// A single value of a result as Python has it: enumerations as their IntEnum members (bound
// with bind_enum), the rest as pybind11 converts them.
template <typename T>
py::object result_value(const T& value) {
  if constexpr (DescribedEnum<T>) {
    return enum_member(value);
  } else if constexpr (std::is_enum_v<T>) {
    return py::int_(static_cast<std::underlying_type_t<T>>(value));  // a word that may hold any value
  } else {
    return py::cast(value);
  }
}

// A result's class: a read-only attribute per field of its description, lists as lists of views
// that keep the result alive, an absent value as None; repr and equality over the same fields.
template <DescribedRecord Result>
py::class_<Result> bind_result(py::module_& m, const char* doc) {
  py::class_<Result> cls(m, RecordFields<Result>::name.data(), doc);
  for_each_field<Result>([&](const auto& info) {
    using Info = std::remove_cvref_t<decltype(info)>;
    using T = typename Info::value_type;
    const std::string doc = type_name<T>() + ": the " + std::string(RecordFields<Result>::name) + "'s " +
                            std::string(info.name) + " (read-only).";
    if constexpr (kIsPartField<Info>) {
      cls.def_property_readonly(
          info.name.data(),
          [info](const Result& r) -> py::object {
            const T value = info.get(r);
            return value ? result_value(*value) : py::none();
          },
          doc.c_str());
    } else if constexpr (List<T>) {
      const auto member = info.member;
      cls.def_property_readonly(
          info.name.data(), [member](py::object self) { return views(self.cast<const Result&>().*member, self); },
          doc.c_str());
    } else if constexpr (IsOptional<T>::value) {
      const auto member = info.member;
      cls.def_property_readonly(
          info.name.data(),
          [member](const Result& r) -> py::object {
            const T& value = r.*member;
            return value ? result_value(*value) : py::none();
          },
          doc.c_str());
    } else if constexpr (std::is_enum_v<T>) {
      const auto member = info.member;
      cls.def_property_readonly(
          info.name.data(), [member](const Result& r) { return result_value(r.*member); }, doc.c_str());
    } else if constexpr (std::is_same_v<T, Clock>) {
      // A clock is shown by its frequency in hertz, as the field's name says.
      const auto member = info.member;
      cls.def_property_readonly(
          info.name.data(), [member](const Result& r) { return (r.*member).hz(); }, doc.c_str());
    } else {
      cls.def_readonly(info.name.data(), info.member, doc.c_str());
    }
  });
  cls.def("__repr__", [](const Result& r) { return repr_record(r); }, "The result's fields; long lists cut short.");
  cls.def("__eq__", [](const Result& a, const Result& b) { return a == b; }, "Equal when every field is equal.");
  cls.attr("_field_types") = field_types<Result>();
  return cls;
}

}  // namespace kiv_package::python
