#pragma once

// Parameters that check their own argument. pybind11's error for an argument it cannot convert
// quotes every argument in full (a whole package buffer among them) and calls a negative address
// a type mismatch; these give a short TypeError or ValueError naming the parameter instead, and
// keep the parameter's Python type in the signature.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "record_object.hpp"

namespace kiv_package::python {

namespace py = pybind11;

// A parameter name as a template argument.
template <std::size_t N>
struct Name {
  char text[N];
  constexpr Name(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// An unsigned 32-bit number: a tile, an address, a load base.
template <Name Parameter>
struct U32 {
  std::uint32_t value = 0;
  operator std::uint32_t() const { return value; }
};

// An unsigned 64-bit number: a count of cycles.
template <Name Parameter>
struct U64 {
  std::uint64_t value = 0;
  operator std::uint64_t() const { return value; }
};

// A real number: an int or a float (numpy's too), never a str.
template <Name Parameter>
struct Real {
  double value = 0;
  operator double() const { return value; }
};

// A real number, or None for one not given.
template <Name Parameter>
struct OptionalReal {
  std::optional<double> value;
  explicit operator bool() const { return value.has_value(); }
  double operator*() const { return *value; }
};

// A str.
template <Name Parameter>
struct Text {
  std::string value;
  operator const std::string&() const { return value; }
};

// A bool (numpy's too), never an int or None: a switch that turns a check off must be meant.
template <Name Parameter>
struct Flag {
  bool value = true;
  operator bool() const { return value; }
};

// A mapping (a dict or anything with keys and items), held as given.
template <Name Parameter>
struct Mapping {
  py::object value;
};

// A record of the module, by reference.
template <typename Record, Name Parameter>
struct RecordRef {
  const Record* record = nullptr;
  const Record& operator*() const { return *record; }
  const Record* operator->() const { return record; }
};


// Any int (or object with __index__, as numpy integers have) from 0 to 2**BITS - 1.
template <typename T>
T checked_unsigned(py::handle value, const char* parameter) {
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(std::string(parameter) + " must be int, not " + type_name_of(value));
  }
  const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow == 0 && n >= 0 && static_cast<unsigned long long>(n) <= std::numeric_limits<T>::max()) {
    return static_cast<T>(n);
  }
  if (overflow > 0 && std::numeric_limits<T>::digits == 64) {
    const unsigned long long u = PyLong_AsUnsignedLongLong(number.ptr());
    if (!PyErr_Occurred()) return static_cast<T>(u);
    PyErr_Clear();
  }
  // A number past 64 bits is not quoted: its decimal form can be any length.
  std::string message = std::string(parameter) + " must lie in 0.." +
                        (std::numeric_limits<T>::digits == 64 ? "2**64 - 1" : "0xffffffff");
  if (overflow == 0) message += ", not " + std::to_string(n);
  throw py::value_error(message);
}

inline std::uint32_t checked_u32(py::handle value, const char* parameter) {
  return checked_unsigned<std::uint32_t>(value, parameter);
}

// numpy.bool_ (named numpy.bool from numpy 2 on).
inline bool is_numpy_bool(py::handle value) {
  const py::handle type = py::type::handle_of(value);
  return std::string(py::str(type.attr("__module__"))) == "numpy" && type_name_of(value).starts_with("bool");
}

inline double checked_real(py::handle value, const char* parameter) {
  if (PyBool_Check(value.ptr()) || PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
      !(PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr()) || PyNumber_Check(value.ptr()))) {
    throw py::type_error(std::string(parameter) + " must be a number, not " + type_name_of(value));
  }
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::type_error(std::string(parameter) + " must be a number, not " + type_name_of(value));
  }
  return number;
}

}  // namespace kiv_package::python

namespace pybind11::detail {

template <kiv_package::python::Name Parameter>
struct type_caster<kiv_package::python::U32<Parameter>> {
  PYBIND11_TYPE_CASTER(kiv_package::python::U32<Parameter>, const_name("int"));
  bool load(handle source, bool) {
    value.value = kiv_package::python::checked_u32(source, Parameter.text);
    return true;
  }
  static handle cast(const kiv_package::python::U32<Parameter>& number, return_value_policy, handle) {
    return PyLong_FromUnsignedLong(number.value);
  }
};

template <kiv_package::python::Name Parameter>
struct type_caster<kiv_package::python::U64<Parameter>> {
  PYBIND11_TYPE_CASTER(kiv_package::python::U64<Parameter>, const_name("int"));
  bool load(handle source, bool) {
    value.value = kiv_package::python::checked_unsigned<std::uint64_t>(source, Parameter.text);
    return true;
  }
  static handle cast(const kiv_package::python::U64<Parameter>& number, return_value_policy, handle) {
    return PyLong_FromUnsignedLongLong(number.value);
  }
};

template <kiv_package::python::Name Parameter>
struct type_caster<kiv_package::python::Real<Parameter>> {
  PYBIND11_TYPE_CASTER(kiv_package::python::Real<Parameter>, const_name("float"));
  bool load(handle source, bool) {
    value.value = kiv_package::python::checked_real(source, Parameter.text);
    return true;
  }
  static handle cast(const kiv_package::python::Real<Parameter>& number, return_value_policy, handle) {
    return PyFloat_FromDouble(number.value);
  }
};

template <kiv_package::python::Name Parameter>
struct type_caster<kiv_package::python::OptionalReal<Parameter>> {
  PYBIND11_TYPE_CASTER(kiv_package::python::OptionalReal<Parameter>, const_name("float | None"));
  bool load(handle source, bool) {
    if (!source.is_none()) value.value = kiv_package::python::checked_real(source, Parameter.text);
    return true;
  }
  static handle cast(const kiv_package::python::OptionalReal<Parameter>& number, return_value_policy, handle) {
    return number.value ? PyFloat_FromDouble(*number.value) : none().release().ptr();
  }
};

template <kiv_package::python::Name Parameter>
struct type_caster<kiv_package::python::Text<Parameter>> {
  PYBIND11_TYPE_CASTER(kiv_package::python::Text<Parameter>, const_name("str"));
  bool load(handle source, bool) {
    if (!PyUnicode_Check(source.ptr())) {
      throw type_error(std::string(Parameter.text) + " must be str, not " + kiv_package::python::type_name_of(source));
    }
    const kiv_package::python::PathStep path{nullptr, Parameter.text};
    value.value = kiv_package::python::from_python<std::string>(source, path);
    return true;
  }
  static handle cast(const kiv_package::python::Text<Parameter>& text, return_value_policy, handle) {
    return pybind11::str(text.value).release();
  }
};

template <kiv_package::python::Name Parameter>
struct type_caster<kiv_package::python::Flag<Parameter>> {
  PYBIND11_TYPE_CASTER(kiv_package::python::Flag<Parameter>, const_name("bool"));
  bool load(handle source, bool) {
    if (!PyBool_Check(source.ptr()) && !kiv_package::python::is_numpy_bool(source)) {
      throw type_error(std::string(Parameter.text) + " must be bool, not " + kiv_package::python::type_name_of(source));
    }
    const int truth = PyObject_IsTrue(source.ptr());
    if (truth < 0) throw error_already_set();
    value.value = truth != 0;
    return true;
  }
  static handle cast(const kiv_package::python::Flag<Parameter>& flag, return_value_policy, handle) {
    return pybind11::bool_(flag.value).release();
  }
};

template <kiv_package::python::Name Parameter>
struct type_caster<kiv_package::python::Mapping<Parameter>> {
  PYBIND11_TYPE_CASTER(kiv_package::python::Mapping<Parameter>, const_name("dict"));
  bool load(handle source, bool) {
    if (!PyDict_Check(source.ptr()) && !(PyMapping_Check(source.ptr()) && hasattr(source, "items"))) {
      throw type_error(std::string(Parameter.text) + " must be a dict, not " +
                       kiv_package::python::type_name_of(source));
    }
    value.value = reinterpret_borrow<object>(source);
    return true;
  }
  static handle cast(const kiv_package::python::Mapping<Parameter>& mapping, return_value_policy, handle) {
    return mapping.value.inc_ref();
  }
};

template <typename Record, kiv_package::python::Name Parameter>
struct type_caster<kiv_package::python::RecordRef<Record, Parameter>> {
  using Ref = kiv_package::python::RecordRef<Record, Parameter>;
  PYBIND11_TYPE_CASTER(Ref, make_caster<Record>::name);
  bool load(handle source, bool convert) {
    // None would load as a null reference.
    if (source.is_none() || !record_.load(source, convert)) {
      throw type_error(std::string(Parameter.text) + " must be " +
                       std::string(kiv_package::RecordFields<Record>::name) + ", not " +
                       kiv_package::python::type_name_of(source));
    }
    // The record may be one the caster converted, so it lives as long as this caster does.
    value.record = &cast_op<const Record&>(record_);
    return true;
  }
  static handle cast(const Ref& ref, return_value_policy,
                     handle parent) {
    return make_caster<Record>::cast(*ref.record, return_value_policy::reference, parent);
  }

 private:
  make_caster<Record> record_;
};

}  // namespace pybind11::detail
