// Application.to_dict and from_dict: records as plain dicts, exactly the JSON that `kivpkg dump
// --json --with-data` writes, parsed. Both walk the library's one description of every record in
// C++: a package of a million records would take seconds through Python attribute access.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "bindings.hpp"
#include "enums.hpp"
#include "kiv_package/fields.hpp"
#include "records.hpp"
#include "text.hpp"

namespace kiv_package::python {

namespace {

// The dict keys of a record's fields, made once: every record of a kind uses the same strings.
template <DescribedRecord Record>
struct Keys {
  static inline std::vector<py::object> keys;  // per field; a bytes field has three (below)
  static const std::vector<py::object>& get() {
    if (keys.empty()) {
      for_each_field<Record>([](const auto& info) {
        using Type = typename std::remove_cvref_t<decltype(info)>::value_type;
        const std::string name(info.name);
        if constexpr (std::is_same_v<Type, SharedBytes>) {
          for (const char* part : {"_size", "_sha256", "_base64"}) keys.push_back(py::str(name + part));
        } else {
          keys.push_back(py::str(name));
        }
      });
      // Kept for the life of the process, like the module's classes.
      for (auto& key : keys) key.inc_ref();
    }
    return keys;
  }
};

void set_item(PyObject* dict, const py::object& key, py::object value) {
  if (PyDict_SetItem(dict, key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

struct BytesCodec {
  py::object sha256 = py::module_::import("hashlib").attr("sha256");
  py::object encode = py::module_::import("base64").attr("b64encode");
  py::object decode = py::module_::import("base64").attr("b64decode");
};

const BytesCodec& codec() {
  static const BytesCodec* codec = new BytesCodec();  // never freed: outlives the interpreter's teardown order
  return *codec;
}

// ---- to_dict ----

template <DescribedRecord Record>
py::dict dict_of_record(const Record& record);
template <DescribedRecord Record>
py::dict dict_of_object(const RecordObject<Record>& object, const PathStep& path);

// A field's value as JSON holds it.
// An enumeration's member names as strs, made once.
template <DescribedEnum Enum>
py::object enum_name_str(Enum value) {
  static const std::vector<PyObject*> names = [] {
    std::vector<PyObject*> out;
    for (const auto& [name, member] : EnumMembers<Enum>::members) out.push_back(py::str(name.data(), name.size()).release().ptr());
    return out;
  }();
  const auto& members = EnumMembers<Enum>::members;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].second == value) return py::reinterpret_borrow<py::object>(names[i]);
  }
  return py::int_(static_cast<std::underlying_type_t<Enum>>(value));
}

// A dict sized for a record's keys up front.
template <DescribedRecord Record>
py::dict new_dict() {
  auto dict = py::reinterpret_steal<py::dict>(_PyDict_NewPresized(static_cast<Py_ssize_t>(Keys<Record>::get().size())));
  if (!dict) throw py::error_already_set();
  return dict;
}

template <typename Type>
py::object json_of(const Type& value) {
  if constexpr (DescribedEnum<Type>) {
    return enum_name_str(value);
  } else if constexpr (DescribedRecord<Type>) {
    return dict_of_record(value);
  } else if constexpr (IsVector<Type>::value) {
    py::list out(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) PyList_SET_ITEM(out.ptr(), i, json_of(value[i]).release().ptr());
    return out;
  } else {
    return scalar_to_python(value);
  }
}

// The same for a field held as a Python object, checked on the way: items appended to a list
// are of any type until now.
template <typename Type>
py::object json_of_held(py::handle held, const PathStep& path) {
  if constexpr (DescribedRecord<Type>) {
    if (!py::isinstance<RecordObject<Type>>(held)) fail_type(path, std::string(RecordFields<Type>::name), held);
    return dict_of_object(held.cast<const RecordObject<Type>&>(), path);
  } else {
    using Element = typename IsVector<Type>::element;
    if (!is_list_like(held)) fail_type(path, "list", held);
    const auto items = py::reinterpret_borrow<py::sequence>(held);
    const std::size_t size = items.size();
    py::list out(size);
    for (std::size_t i = 0; i < size; ++i) {
      const PathStep step{&path, {}, i};
      py::object item = items[i];
      py::object value;
      if constexpr (DescribedRecord<Element>) {
        value = json_of_held<Element>(item, step);
      } else {
        value = py::int_(from_python<Element>(item, step));
      }
      PyList_SET_ITEM(out.ptr(), i, value.release().ptr());
    }
    return out;
  }
}

template <typename Type>
void add_bytes(PyObject* dict, const std::vector<py::object>& keys, std::size_t& key, const Type& bytes) {
  const py::memoryview view = bytes_view(bytes);
  set_item(dict, keys[key++], py::int_(bytes.size()));
  set_item(dict, keys[key++], codec().sha256(view).attr("hexdigest")());
  set_item(dict, keys[key++], codec().encode(view).attr("decode")("ascii"));
}

template <DescribedRecord Record>
py::dict dict_of_record(const Record& record) {
  const auto& keys = Keys<Record>::get();
  py::dict out = new_dict<Record>();
  std::size_t key = 0;
  for_each_field<Record>([&](const auto& info) {
    using Type = typename std::remove_cvref_t<decltype(info)>::value_type;
    if constexpr (std::is_same_v<Type, SharedBytes>) {
      add_bytes(out.ptr(), keys, key, info.get(record));
    } else {
      set_item(out.ptr(), keys[key++], json_of(info.get(record)));
    }
  });
  return out;
}

template <DescribedRecord Record>
py::dict dict_of_object(const RecordObject<Record>& object, const PathStep& path) {
  // The walk runs Python (hashlib, base64, an item's __index__), and so other threads: one that
  // sets a field meanwhile must find the record shared, and copy it, and must not free a held
  // object this walk still reads.
  const std::shared_ptr<Record> value = object.value;
  if (!object.holds_any()) return dict_of_record(*value);
  const auto held_fields = object.held;
  const auto& keys = Keys<Record>::get();
  py::dict out = new_dict<Record>();
  std::size_t key = 0;
  std::size_t index = 0;
  for_each_field<Record>([&](const auto& info) {
    using Type = typename std::remove_cvref_t<decltype(info)>::value_type;
    const py::object& held = held_fields[index++];
    if constexpr (std::is_same_v<Type, SharedBytes>) {
      add_bytes(out.ptr(), keys, key, info.get(*value));
    } else if constexpr (kComposite<Type>) {
      const PathStep step{&path, info.name};
      set_item(out.ptr(), keys[key++], held ? json_of_held<Type>(held, step) : json_of(info.get(*value)));
    } else {
      set_item(out.ptr(), keys[key++], json_of(info.get(*value)));
    }
  });
  return out;
}

// The cyclic collector paused: a package's dicts and lists, made by the million, hold no cycles,
// and the collections they would set off take most of the time otherwise (6.7 s against 0.9 s for
// 819,200 steps).
class CollectorPaused {
 public:
  CollectorPaused() : was_enabled_(PyGC_Disable() == 1) {}
  ~CollectorPaused() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPaused(const CollectorPaused&) = delete;
  CollectorPaused& operator=(const CollectorPaused&) = delete;

 private:
  bool was_enabled_;
};

// ---- from_dict ----

// Paths in the dict leave out the record's name: "tiles[0].segments[1].address".
[[noreturn]] void fail(const PathStep* path, const std::string& message, bool type_error = false) {
  const std::string text = path ? path->render() + ": " + message : message;
  if (type_error) throw py::type_error(text);
  throw py::value_error(text);
}

std::string type_of(py::handle value) { return type_name_of(value); }

template <typename T>
T number_from(py::handle value, const PathStep& path, int bits = std::numeric_limits<T>::digits) {
  const std::string expected = "expected an unsigned " + std::to_string(bits) + "-bit number, got ";
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    fail(&path, expected + py::repr(value).cast<std::string>(), true);
  }
  const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  const unsigned long long n = PyLong_AsUnsignedLongLong(number.ptr());
  if (PyErr_Occurred() || n > std::numeric_limits<T>::max()) {
    PyErr_Clear();
    fail(&path, expected + (_PyLong_NumBits(number.ptr()) <= 64 ? py::repr(number).cast<std::string>() : "a longer one"));
  }
  return static_cast<T>(n);
}

template <DescribedRecord Record>
Record record_from(py::handle data, const PathStep* path);

template <typename Type>
Type value_from(py::handle value, const PathStep& path) {
  if constexpr (std::is_same_v<Type, std::string>) {
    if (!PyUnicode_Check(value.ptr())) fail(&path, "expected a str, got " + type_of(value), true);
    return from_python<std::string>(value, path);
  } else if constexpr (DescribedEnum<Type>) {
    std::string names;
    for (const auto& [name, member] : EnumMembers<Type>::members) {
      names += (names.empty() ? "\"" : ", \"") + std::string(name) + "\"";
    }
    if (PyUnicode_Check(value.ptr())) {
      const std::string text = from_python<std::string>(value, path);
      for (const auto& [name, member] : EnumMembers<Type>::members) {
        if (name == text) return member;
      }
      fail(&path, "expected one of " + names + ", got " + py::repr(value).cast<std::string>());
    }
    const auto n = number_from<std::underlying_type_t<Type>>(value, path);
    for (const auto& [name, member] : EnumMembers<Type>::members) {
      if (static_cast<std::uint64_t>(member) == n) return member;
    }
    fail(&path, "expected one of " + names + ", got " + std::to_string(n));
  } else if constexpr (std::is_unsigned_v<Type>) {
    return number_from<Type>(value, path);
  } else if constexpr (DescribedRecord<Type>) {
    return record_from<Type>(value, &path);
  } else {
    if (!PyList_Check(value.ptr())) fail(&path, "expected a list, got " + type_of(value), true);
    // A copy of the list, so its items stay: converting one runs Python (an __index__, a base64
    // decode), which may change the list given.
    const auto items = py::reinterpret_steal<py::list>(PySequence_List(value.ptr()));
    if (!items) throw py::error_already_set();
    Type out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const PathStep step{&path, {}, i};
      const py::handle item = PyList_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i));
      out.push_back(value_from<typename IsVector<Type>::element>(item, step));
    }
    return out;
  }
}

// Segment bytes from their three keys: the base64 text, checked against the size and hash given.
SharedBytes bytes_from(py::handle size, py::handle sha256, py::handle encoded, const std::string& name,
                       const PathStep* parent) {
  const std::string size_key = name + "_size", sha_key = name + "_sha256", text_key = name + "_base64";
  const PathStep at_size{parent, size_key}, at_sha{parent, sha_key}, at_text{parent, text_key};
  py::bytes data("");
  if (encoded) {
    if (!PyUnicode_Check(encoded.ptr())) fail(&at_text, "expected a base64 str, got " + type_of(encoded), true);
    try {
      data = codec().decode(encoded, py::arg("validate") = true);
    } catch (const py::error_already_set&) {
      fail(&at_text, "not standard base64 with padding");
    }
  }
  const std::size_t length = static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr()));
  if (size) {
    const std::uint64_t expected = number_from<std::uint64_t>(size, at_size);
    if (expected != length) {
      fail(&at_size, std::to_string(expected) + " bytes, but " +
                         (!encoded ? text_key + " is absent" : text_key + " holds " + std::to_string(length)));
    }
  }
  if (sha256) {
    const py::object actual = codec().sha256(data).attr("hexdigest")();
    if (!actual.equal(sha256)) {
      fail(&at_sha, py::repr(sha256).cast<std::string>() + " does not match the bytes of " + text_key +
                        ", whose SHA-256 is " + actual.cast<std::string>());
    }
  }
  return bytes_from_python(data, at_text);
}

template <DescribedRecord Record>
Record record_from(py::handle data, const PathStep* path) {
  if (!PyDict_Check(data.ptr())) fail(path, "expected a dict, got " + type_of(data), true);
  const auto& keys = Keys<Record>::get();
  Record out;
  Py_ssize_t found = 0;
  std::size_t key = 0;
  for_each_field<Record>([&](const auto& info) {
    using Type = typename std::remove_cvref_t<decltype(info)>::value_type;
    // Values owned: converting one runs Python, which may take another out of the dict.
    const auto item = [&]() -> py::object {
      PyObject* value = PyDict_GetItemWithError(data.ptr(), keys[key++].ptr());
      if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
      found += value != nullptr;
      return py::reinterpret_borrow<py::object>(value);
    };
    if constexpr (std::is_same_v<Type, SharedBytes>) {
      const py::object size = item(), sha256 = item(), encoded = item();
      info.get(out) = bytes_from(size, sha256, encoded, std::string(info.name), path);
    } else {
      const py::object value = item();
      if (!value) return;
      const PathStep step{path, info.name};
      info.get(out) = value_from<Type>(value, step);
    }
  });
  if (found != PyDict_GET_SIZE(data.ptr())) {
    // A key that is no field: named, with the ones there are.
    std::vector<std::string> known;
    for (const auto& k : keys) known.push_back(py::cast<std::string>(k));
    std::sort(known.begin(), known.end());
    std::string list;
    for (const auto& k : known) list += (list.empty() ? "" : ", ") + k;
    // The keys copied: str() of one runs Python, which may change the dict.
    const auto keys_given = py::reinterpret_steal<py::list>(PyDict_Keys(data.ptr()));
    if (!keys_given) throw py::error_already_set();
    for (const py::handle k : keys_given) {
      const std::string name = py::str(k);
      if (!py::isinstance<py::str>(k) || std::find(known.begin(), known.end(), name) == known.end()) {
        const PathStep step{path, name};
        fail(&step, "unknown field (" + std::string(RecordFields<Record>::name) + " has " + list + ")");
      }
    }
  }
  return out;
}

}  // namespace

void bind_dicts(py::module_& m) {
  auto cls = py::reinterpret_borrow<py::class_<RecordObject<Application>>>(py::type::of<RecordObject<Application>>());
  cls.def(
      "to_dict",
      [](const RecordObject<Application>& self) {
        const PathStep root{nullptr, RecordFields<Application>::name};
        const CollectorPaused paused;
        return dict_of_object(self, root);
      },
      R"(The package as the JSON `kivpkg dump --json --with-data` writes, parsed: dicts, lists, ints
and strs, segment bytes as data_size, data_sha256 and data_base64. Raises TypeError naming the
field when a list holds an item of the wrong type.)");
  m.def(
      "from_dict", [](py::handle data) { return RecordObject<Application>(record_from<Application>(data, nullptr)); },
      py::arg("data"),
      R"(The Application of a dict laid out as Application.to_dict gives it (or as `kivpkg dump
--json --with-data` writes it, parsed). Absent fields keep their defaults; unknown fields and
out-of-range numbers raise ValueError or TypeError naming the path. Not validated.)");
}

}  // namespace kiv_package::python
