#pragma once

// The library's enumerations as enum.IntEnum classes, members named as in the schema, that print
// as their names (kiv_package._enums.NamedIntEnum).

#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>

#include "kiv_package/fields.hpp"

namespace kiv_package::python {

namespace py = pybind11;

template <DescribedEnum Enum>
struct EnumClass {
  // Kept for the life of the process, like the module's own classes.
  static inline PyObject* cls = nullptr;
  static inline std::vector<PyObject*> members;  // in EnumMembers order
};

template <DescribedEnum Enum>
void bind_enum(py::module_& m) {
  if (EnumClass<Enum>::cls != nullptr) return;
  using namespace pybind11::literals;
  const py::str name(EnumMembers<Enum>::name.data(), EnumMembers<Enum>::name.size());
  py::list pairs;
  for (const auto& [member, value] : EnumMembers<Enum>::members) {
    pairs.append(py::make_tuple(py::str(member.data(), member.size()),
                                static_cast<std::underlying_type_t<Enum>>(value)));
  }
  py::object cls = py::module_::import("kiv_package._enums").attr("NamedIntEnum")(
      name, pairs, "module"_a = "kiv_package", "qualname"_a = name);
  cls.attr("__doc__") = py::str("Enumeration " + std::string(EnumMembers<Enum>::name) +
                                " of the package schema, as int values.");
  m.attr(name) = cls;
  for (const auto& [member, value] : EnumMembers<Enum>::members) {
    EnumClass<Enum>::members.push_back(py::object(cls.attr(py::str(member.data(), member.size()))).release().ptr());
  }
  EnumClass<Enum>::cls = cls.release().ptr();
}

// The IntEnum member for `value`; a plain int for a value outside the enumeration, which records
// read from a package never hold.
template <DescribedEnum Enum>
py::object enum_member(Enum value) {
  const auto& members = EnumMembers<Enum>::members;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].second == value) return py::reinterpret_borrow<py::object>(EnumClass<Enum>::members[i]);
  }
  return py::int_(static_cast<std::underlying_type_t<Enum>>(value));
}

}  // namespace kiv_package::python
