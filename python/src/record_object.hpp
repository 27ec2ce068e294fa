#pragma once

// The state of a record's Python object, and its conversion to and from the library's record.
//
// A record's Python object holds the C++ record. A field that is itself a record or a list
// becomes a Python object (a record object, a real Python list) the first time it is asked for,
// and from then on that object holds the field: the C++ member is moved out of the record, so
// nothing is copied and no Python object ever points into storage that can move. Converting back
// (to write, validate or compare) walks the held objects.
//
// Calls that release the GIL read a snapshot (snapshot_of): the record itself, shared, or a
// converted copy. Another thread may change the object meanwhile, so the object never changes a
// record it shares: writable() copies it first.
//
// The type caster at the end lets any binding take or return a library record (`const
// Application&`, `TileImage`) and see exactly what the Python object holds.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>

#include "bytes_view.hpp"
#include "kiv_package/fields.hpp"

namespace kiv_package::python {

namespace py = pybind11;

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Fields held as Python objects once handed out.
template <typename T>
inline constexpr bool kComposite = DescribedRecord<T> || Vector<T>;

template <DescribedRecord Record>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<Record>::fields)>>;

template <DescribedRecord Record>
struct RecordObject {
  RecordObject() : value(std::make_shared<Record>()) {}
  explicit RecordObject(Record record) : value(std::make_shared<Record>(std::move(record))) {}

  // Shared with snapshots and with shallow copies; read through it, change through writable().
  std::shared_ptr<Record> value;
  std::array<py::object, kFieldCount<Record>> held{};

  Record& writable() {
    if (value.use_count() > 1) value = std::make_shared<Record>(*value);
    return *value;
  }

  bool holds_any() const {
    for (const auto& object : held) {
      if (object) return true;
    }
    return false;
  }
};

// Where a value sits, for error messages; rendered only when one is raised.
struct PathStep {
  const PathStep* parent = nullptr;
  std::string_view name;                      // a field name, or empty for a list index
  std::size_t index = 0;
  std::string render() const {
    std::string out = parent ? parent->render() : std::string();
    if (!name.empty()) {
      if (!out.empty()) out += '.';
      out += name;
    } else {
      out += "[" + std::to_string(index) + "]";
    }
    return out;
  }
};

inline std::string type_name_of(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

[[noreturn]] inline void fail_type(const PathStep& path, const std::string& expected, py::handle value) {
  throw py::type_error(path.render() + ": expected " + expected + ", got " + type_name_of(value));
}

// Any int or object with __index__ (numpy integers among them), but not a bool.
template <typename T>
std::uint64_t unsigned_from_python(py::handle value, const PathStep& path) {
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) fail_type(path, "int", value);
  const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  const unsigned long long n = PyLong_AsUnsignedLongLong(number.ptr());
  if (PyErr_Occurred() || n > std::numeric_limits<T>::max()) {
    PyErr_Clear();
    // A number past 64 bits is not quoted: its decimal form can be any length.
    const bool quotable = _PyLong_NumBits(number.ptr()) <= 64;
    throw py::value_error(path.render() + ": " + (quotable ? py::repr(number).cast<std::string>() : "the number") +
                          " is not an unsigned " + std::to_string(std::numeric_limits<T>::digits) + "-bit number");
  }
  return n;
}

// A member of the enumeration, by its IntEnum member, its number or its name (as JSON and
// `kivpkg build` take it): a value the schema lacks could be written but never read back.
template <DescribedEnum Enum>
Enum enum_from_python(py::handle value, const PathStep& path) {
  const bool by_name = PyUnicode_Check(value.ptr());
  if (!by_name && (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))) fail_type(path, "int or str", value);
  std::string name_given;
  std::uint64_t n = 0;
  if (by_name) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr) PyErr_Clear();  // a lone surrogate: no member's name
    else name_given.assign(text, static_cast<std::size_t>(size));
  } else {
    n = unsigned_from_python<std::underlying_type_t<Enum>>(value, path);
  }
  std::string names;
  for (const auto& [name, member] : EnumMembers<Enum>::members) {
    if (by_name ? name == name_given : static_cast<std::uint64_t>(member) == n) return member;
    names += (names.empty() ? "" : ", ") + std::string(name) + " (" +
             std::to_string(static_cast<std::uint64_t>(member)) + ")";
  }
  const std::string given = by_name ? py::repr(value).cast<std::string>() : std::to_string(n);
  throw py::value_error(path.render() + ": " + given + " is not a " + std::string(EnumMembers<Enum>::name) +
                        "; one of " + names);
}

// A copy of the bytes of any contiguous buffer; segment bytes already shared by the library
// are shared again instead.
inline SharedBytes bytes_from_python(py::handle value, const PathStep& path) {
  if (auto shared = shared_bytes_of(value)) return std::move(*shared);
  Py_buffer view{};
  if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) {
    PyErr_Clear();
    fail_type(path, "a contiguous bytes-like object", value);
  }
  SharedBytes bytes(std::span<const std::byte>(static_cast<const std::byte*>(view.buf),
                                               static_cast<std::size_t>(view.len)));
  PyBuffer_Release(&view);
  return bytes;
}

template <DescribedRecord Record>
Record to_record(const RecordObject<Record>& object, const PathStep& path);

// What a list field takes: a list, a tuple or another sequence (a numpy array), but not text or
// bytes, whose items are characters or bytes rather than list items.
inline bool is_list_like(py::handle value) {
  if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) return true;
  return PySequence_Check(value.ptr()) && !PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()) &&
         !PyByteArray_Check(value.ptr());
}

// The C++ value of a Python value for a field of type T.
template <typename T>
T from_python(py::handle value, const PathStep& path) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!PyUnicode_Check(value.ptr())) fail_type(path, "str", value);
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr) {
      PyErr_Clear();
      throw py::value_error(path.render() + ": a str that cannot be UTF-8 (a lone surrogate)");
    }
    return std::string(text, static_cast<std::size_t>(size));
  } else if constexpr (std::is_same_v<T, SharedBytes>) {
    return bytes_from_python(value, path);
  } else if constexpr (DescribedEnum<T>) {
    return enum_from_python<T>(value, path);
  } else if constexpr (std::is_unsigned_v<T>) {
    return static_cast<T>(unsigned_from_python<T>(value, path));
  } else if constexpr (DescribedRecord<T>) {
    if (!py::isinstance<RecordObject<T>>(value)) fail_type(path, std::string(RecordFields<T>::name), value);
    return to_record(value.cast<const RecordObject<T>&>(), path);
  } else if constexpr (Vector<T>) {
    if (!is_list_like(value)) fail_type(path, "list", value);
    const auto sequence = py::reinterpret_borrow<py::sequence>(value);
    T out;
    out.reserve(sequence.size());
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      const PathStep step{&path, {}, i};
      out.push_back(from_python<typename T::value_type>(sequence[i], step));
    }
    return out;
  } else {
    static_assert(sizeof(T) == 0, "a field type the Python module cannot take");
  }
}

template <DescribedRecord Record>
Record to_record(const RecordObject<Record>& object, const PathStep& path) {
  Record out = *object.value;
  std::size_t index = 0;
  for_each_field<Record>([&](const auto& info) {
    using Type = typename std::remove_cvref_t<decltype(info)>::value_type;
    // Owned: converting runs Python (an item's __index__), which may set this field meanwhile.
    const py::object held = object.held[index++];
    if constexpr (kComposite<Type>) {
      if (held) {
        const PathStep step{&path, info.name};
        info.get(out) = from_python<Type>(held, step);
      }
    }
  });
  return out;
}

// The record a Python object stands for, which no other thread can change: the object's own
// when it holds no field as a Python object, else a converted copy. Taken with the GIL held.
template <DescribedRecord Record>
std::shared_ptr<const Record> snapshot_of(const RecordObject<Record>& object) {
  if (!object.holds_any()) return object.value;
  const PathStep root{nullptr, RecordFields<Record>::name};
  return std::make_shared<const Record>(to_record(object, root));
}

}  // namespace kiv_package::python

namespace kiv_package::python {

template <std::size_t N>
struct Chars {
  char text[N];
};

// A record's name as a character array, for the signatures pybind11 writes into docstrings.
template <DescribedRecord Record>
struct RecordName {
  static constexpr std::size_t size = RecordFields<Record>::name.size();
  static constexpr Chars<size + 1> chars = [] {
    Chars<size + 1> out{};
    for (std::size_t i = 0; i < size; ++i) out.text[i] = RecordFields<Record>::name[i];
    return out;
  }();
};

}  // namespace kiv_package::python

namespace pybind11::detail {

// A package's records cross into Python as record objects, and back as what those objects hold.
// Results (a profile report) are plain read-only classes.
template <typename Record>
class type_caster<Record, std::enable_if_t<kiv_package::DescribedRecord<Record> &&
                                           !kiv_package::ResultRecord<Record>>> {
  using Object = kiv_package::python::RecordObject<Record>;

 public:
  static constexpr auto name = const_name(kiv_package::python::RecordName<Record>::chars.text);

  bool load(handle source, bool) {
    if (!isinstance<Object>(source)) return false;
    // The binding may release the GIL: it reads a snapshot.
    record_ = kiv_package::python::snapshot_of(source.cast<const Object&>());
    return true;
  }

  static handle cast(Record&& record, return_value_policy, handle) {
    return pybind11::cast(Object(std::move(record))).release();
  }
  static handle cast(const Record& record, return_value_policy, handle) {
    return pybind11::cast(Object(record)).release();
  }
  static handle cast(const Record* record, return_value_policy policy, handle parent) {
    if (record == nullptr) return none().release();
    return cast(*record, policy, parent);
  }

  template <typename T>
  using cast_op_type = pybind11::detail::cast_op_type<T>;
  // Bindings take records by const reference only.
  operator Record*() { return const_cast<Record*>(record_.get()); }
  operator Record&() { return const_cast<Record&>(*record_); }

 private:
  std::shared_ptr<const Record> record_;
};

}  // namespace pybind11::detail
