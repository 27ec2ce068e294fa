/*
 * Gives C++ field types their Python type names, reprs and values, choosing the case at compile
 * time from the type. type_name and repr_of call themselves for what optionals and lists hold, and
 * repr_of and repr_record call each other, so nested records unfold down to numbers and text.
 * scalar_to_python handles the leaves alone. Several cases build Python objects on the way, so the
 * GIL must be held.
 */
#pragma once

// How record fields look from Python: their values, their reprs and their type names.

#include <cinttypes>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>

#include "bytes_view.hpp"
#include "enums.hpp"
#include "half_cycles.hpp"
#include "kiv_package/fields.hpp"
#include "record_object.hpp"
#include "text.hpp"

namespace kiv_package::python {

namespace py = pybind11;

// Each list's repr shows this many items; a package can hold millions.
inline constexpr std::size_t kListReprItems = 8;

// The order of the tests matters: bool is an integral type in C++ and would read "int" if it came
// later, and a described enum must be met before the general enum case. The recursion builds
// nested names: an optional of a 32-bit number gives "int | None", a vector of strings
// "list[str]". A type that fits no case stops the build.
template <typename T>
std::string type_name() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_floating_point_v<T> || std::is_same_v<T, Clock>) return "float";
  else if constexpr (IsOptional<T>::value) return type_name<typename T::value_type>() + " | None";
  else if constexpr (std::is_integral_v<T>) return "int";
  else if constexpr (std::is_same_v<T, std::string>) return "str";
  else if constexpr (std::is_same_v<T, HalfCycles>) return "int | Fraction";
  else if constexpr (std::is_same_v<T, SharedBytes>) return "memoryview";
  else if constexpr (DescribedEnum<T>) return std::string(EnumMembers<T>::name);
  else if constexpr (std::is_enum_v<T>) return "int";  // a word that may hold any value: its number
  else if constexpr (DescribedRecord<T>) return std::string(RecordFields<T>::name);
  else if constexpr (List<T>) return "list[" + type_name<typename T::value_type>() + "]";
  else static_assert(sizeof(T) == 0, "a field type the Python module cannot show");
}

// (name, type) of every field in order, the type as type_name writes it: what the test that
// holds the stub to fields.hpp compares the stub's classes with.
template <DescribedRecord Record>
py::tuple field_types() {
  py::list out;
  for_each_field<Record>([&](const auto& info) {
    using Type = typename std::remove_cvref_t<decltype(info)>::value_type;
    // The name is passed with its length, so it need not end in a null character.
    out.append(py::make_tuple(py::str(info.name.data(), info.name.size()), type_name<Type>()));
  });
  return py::tuple(out);
}

// Declared ahead because repr_record calls it and it calls repr_record. The default format stands
// here alone, since C++ does not allow a default argument to be given again in the definition.
template <typename T>
std::string repr_of(const T& value, FieldFormat format = FieldFormat::Decimal);

// Writes the form Name(first=1, second=0x10), with the fields in their described order. The format
// belongs to the field, so two numbers of the same type can print differently.
template <DescribedRecord Record>
std::string repr_record(const Record& record) {
  std::string out(RecordFields<Record>::name);
  out += '(';
  bool first = true;
  for_each_field(record, [&](const auto& info, const auto& value) {
    if (!first) out += ", ";
    first = false;
    out += info.name;
    out += '=';
    out += repr_of(value, info.format);
  });
  out += ')';
  return out;
}

template <typename T>
std::string repr_of(const T& value, FieldFormat format) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "True" : "False";
  } else if constexpr (std::is_floating_point_v<T>) {
    // Python's repr gives the shortest digits that read back as the same double: 0.1 stays "0.1",
    // where std::to_string would write "0.100000".
    return py::repr(py::float_(value)).template cast<std::string>();
  } else if constexpr (std::is_same_v<T, Clock>) {
    return repr_of(value.hz());
  } else if constexpr (IsOptional<T>::value) {
    // The format is handed on, so an optional address prints in hexadecimal when it is there.
    return value ? repr_of(*value, format) : "None";
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return std::to_string(value);  // a signed change, such as a size delta
  } else if constexpr (std::is_integral_v<T>) {
    // Room for the longest case: 20 digits in decimal, or "0x" and 16 digits, plus the closing
    // null.
    char buffer[32];
    // Narrower types are widened because the format strings expect 64 bits. 255 prints as "0xff"
    // or "255".
    std::snprintf(buffer, sizeof buffer, format == FieldFormat::Hex ? "0x%" PRIx64 : "%" PRIu64,
                  static_cast<std::uint64_t>(value));
    return buffer;
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Going through Python's repr adds the quotes and escapes line breaks and the like.
    return py::repr(to_str(value)).template cast<std::string>();
  } else if constexpr (std::is_same_v<T, HalfCycles>) {
    return py::repr(half_cycles_object(value)).template cast<std::string>();
  } else if constexpr (std::is_same_v<T, SharedBytes>) {
    // Shows the length alone, since the contents may be large.
    return "<" + std::to_string(value.size()) + " bytes>";
  } else if constexpr (DescribedEnum<T>) {
    // A value outside the described members has an empty name and is shown by its number, such as
    // Name.7, so the repr works for words read from a package that the enum does not know.
    const std::string_view name = enum_name(value);
    return std::string(EnumMembers<T>::name) + "." +
           (name.empty() ? std::to_string(static_cast<std::underlying_type_t<T>>(value)) : std::string(name));
  } else if constexpr (std::is_enum_v<T>) {
    // An enum without a description prints as the number it holds, in the field's format.
    return repr_of(static_cast<std::underlying_type_t<T>>(value), format);
  } else if constexpr (DescribedRecord<T>) {
    return repr_record(value);
  } else if constexpr (List<T>) {
    std::string out = "[";
    // Stops after kListReprItems, and the rest is counted below: ten items print as the first
    // eight and then ", ...(2 more)". The field's format applies to the items too.
    for (std::size_t i = 0; i < value.size() && i < kListReprItems; ++i) {
      if (i > 0) out += ", ";
      out += repr_of(value[i], format);
    }
    if (value.size() > kListReprItems) {
      out += ", ...(" + std::to_string(value.size() - kListReprItems) + " more)";
    }
    return out + "]";
  }
}

// The Python value of a number, text, bytes or enumeration field.
template <typename T>
py::object scalar_to_python(const T& value) {
  // Records, lists and optionals are not taken here. They fall to the last branch, where the
  // assertion stops the build, as it does for signed and floating types.
  if constexpr (std::is_same_v<T, std::string>) {
    return to_str(value);
  } else if constexpr (std::is_same_v<T, SharedBytes>) {
    return bytes_view(value);
  } else if constexpr (DescribedEnum<T>) {
    return enum_member(value);
  } else {
    static_assert(std::is_unsigned_v<T>);
    return py::int_(value);
  }
}

}  // namespace kiv_package::python
