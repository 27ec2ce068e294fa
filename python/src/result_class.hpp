#pragma once

// An operation's result as a read-only Python class, bound generically from its description in
// kiv_package/fields.hpp: a field added there appears here with no edit.

#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>

#include "enums.hpp"
#include "pickling.hpp"
#include "kiv_package/fields.hpp"
#include "record_object.hpp"
#include "values.hpp"

namespace kiv_package::python {

namespace py = pybind11;

// Elements of a list inside `owner`, each a view that keeps `owner` alive.
// A list of enumeration members is a list of their IntEnum members, which need no owner.
template <typename Items>
py::list views(const Items& items, py::handle owner) {
  py::list out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if constexpr (DescribedEnum<typename Items::value_type>) {
      out[i] = enum_member(items[i]);
    } else {
      out[i] = py::cast(&items[i], py::return_value_policy::reference_internal, owner);
    }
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

// A result as plain Python values, for pickling: a tuple of its fields in description order,
// each a number, text, None, list or nested tuple, enumerations and clocks as their numbers.
template <typename T>
py::object state_of(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? state_of(*value) : py::none();
  } else if constexpr (DescribedRecord<T>) {
    py::list fields;
    for_each_field(value, [&](const auto&, const auto& field) { fields.append(state_of(field)); });
    return py::tuple(fields);
  } else if constexpr (List<T>) {
    py::list items(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) items[i] = state_of(value[i]);
    return items;
  } else if constexpr (std::is_enum_v<T>) {
    return py::int_(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_same_v<T, Clock>) {
    return py::float_(value.hz());
  } else if constexpr (std::is_same_v<T, HalfCycles>) {
    return half_cycles_object(value);
  } else {
    static_assert(std::is_arithmetic_v<T> || std::is_same_v<T, std::string>, "a result field state_of cannot keep");
    return py::cast(value);
  }
}

// The value `state_of` gave `state` for: a TypeError or ValueError for a state of another shape.
template <typename T>
T from_state(py::handle state) {
  if constexpr (IsOptional<T>::value) {
    if (state.is_none()) return std::nullopt;
    return from_state<typename T::value_type>(state);
  } else if constexpr (DescribedRecord<T>) {
    if (!PyTuple_Check(state.ptr()) || py::len(state) != kFieldCount<T>) {
      throw py::type_error(std::string(RecordFields<T>::name) + "'s pickled state must be a tuple of " +
                           std::to_string(kFieldCount<T>) + " fields");
    }
    const auto fields = py::reinterpret_borrow<py::tuple>(state);
    T out{};
    std::size_t index = 0;
    for_each_field<T>([&](const auto& info) {
      using Info = std::remove_cvref_t<decltype(info)>;
      const py::handle field = fields[index++];
      if constexpr (kIsPartField<Info>) {
        // A part of an optional nested value: given, it makes the value present.
        if (field.is_none()) return;
        auto& nested = out.*info.member;
        if (!nested) nested.emplace();
        (*nested).*info.part = from_state<typename Info::value_type::value_type>(field);
      } else {
        info.get(out) = from_state<typename Info::value_type>(field);
      }
    });
    return out;
  } else if constexpr (List<T>) {
    if (!PyList_Check(state.ptr())) throw py::type_error("a pickled list must be a list");
    const auto items = py::reinterpret_borrow<py::list>(state);
    T out{};
    if constexpr (Vector<T>) {
      out.resize(items.size());
    } else if (items.size() != out.size()) {
      throw py::value_error("a pickled list of " + std::to_string(out.size()) + " items holds " +
                            std::to_string(items.size()));
    }
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = from_state<typename T::value_type>(items[i]);
    return out;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(py::cast<std::underlying_type_t<T>>(state));
  } else if constexpr (std::is_same_v<T, Clock>) {
    return Clock::hertz(py::cast<double>(state));
  } else if constexpr (std::is_same_v<T, HalfCycles>) {
    return half_cycles_from(state, "a pickled count of cycles");
  } else {
    return py::cast<T>(state);
  }
}

// A result's class: a read-only attribute per field of its description, lists as lists of views
// that keep the result alive, an absent value as None; repr and equality over the same fields,
// and pickling through the same description.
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
  cls.def("__eq__", [](const Result& a, const Result& b) { return a == b; }, py::is_operator(),
          "Equal when every field is equal.");
  // Results pass to worker processes.
  cls.def(py::pickle([](const Result& r) { return state_of(r); },
                     [](const py::object& state) { return from_state<Result>(state); }));
  def_reduce(cls);
  cls.attr("_field_types") = field_types<Result>();
  return cls;
}

}  // namespace kiv_package::python
