#pragma once

// Cycles exact to the half as Python has them: an int when whole, else a fractions.Fraction
// (the half of a sum of two 64-bit counts is not always a float).

#include <string>

#include <pybind11/pybind11.h>

#include "arguments.hpp"
#include "kiv_package/half_cycles.hpp"

namespace kiv_package::python {

namespace py = pybind11;

inline py::object half_cycles_object(HalfCycles cycles) {
  if (!cycles.half) return py::int_(cycles.whole);
  // "54.5" is read exactly, digits and all.
  return py::module_::import("fractions").attr("Fraction")(decimal_text(cycles));
}

// The value half_cycles_object gave `value` for: a TypeError for another type, a ValueError for
// a number that is not a whole or half count of 0 to 2**64 - 1 (and a half).
inline HalfCycles half_cycles_from(py::handle value, const char* what) {
  const py::object fraction = py::module_::import("fractions").attr("Fraction");
  if (py::isinstance(value, fraction)) {
    const py::object denominator = value.attr("denominator");
    const py::int_ two(2);
    if (!denominator.equal(two) && !denominator.equal(py::int_(1))) {
      throw py::value_error(std::string(what) + " must be a whole or half number of cycles");
    }
    const bool half = denominator.equal(two);
    const py::object whole = half ? value.attr("numerator").attr("__floordiv__")(two) : value.attr("numerator");
    return {.whole = checked_unsigned<std::uint64_t>(whole, what), .half = half};
  }
  return {.whole = checked_unsigned<std::uint64_t>(value, what)};
}

}  // namespace kiv_package::python

namespace pybind11::detail {

template <>
struct type_caster<kiv_package::HalfCycles> {
  PYBIND11_TYPE_CASTER(kiv_package::HalfCycles, const_name("int | Fraction"));
  bool load(handle source, bool) {
    try {
      value = kiv_package::python::half_cycles_from(source, "cycles");
    } catch (const error_already_set&) {
      return false;
    } catch (const builtin_exception&) {
      return false;
    }
    return true;
  }
  static handle cast(kiv_package::HalfCycles cycles, return_value_policy, handle) {
    return kiv_package::python::half_cycles_object(cycles).release();
  }
};

}  // namespace pybind11::detail
