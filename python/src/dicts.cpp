// Application.to_dict and from_dict: the library's dump codec (kiv_package/dump_json.hpp), the
// one `kivpkg dump --json --with-data` and `kivpkg build` use, with dicts, lists, ints and strs
// for JSON's values. The codec walks the records and makes every check; this file only makes and
// reads Python objects, in C++: a package of a million records would take seconds through
// Python attribute access.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings.hpp"
#include "kiv_package/base64.hpp"
#include "kiv_package/dump_json.hpp"
#include "records.hpp"

namespace kiv_package::python {

namespace {

// The strs of the codec's keys and member names, by the address of their text: each lies at one
// address for the life of the process, so each str is made once, interned, and kept like the
// module's classes. Taken with the GIL held.
class NameStrs {
 public:
  PyObject* get(std::string_view name) {
    std::size_t at = (reinterpret_cast<std::uintptr_t>(name.data()) >> 3) * 0x9e3779b97f4a7c15ull >> 55;
    for (std::size_t probes = 0; probes < kSlots; ++probes, at = (at + 1) % kSlots) {
      Slot& slot = slots_[at];
      if (slot.text == name.data() && slot.size == name.size()) return slot.str;
      if (slot.text == nullptr) {
        PyObject* str = PyUnicode_InternFromString(std::string(name).c_str());
        if (str == nullptr) throw py::error_already_set();
        slot = {name.data(), name.size(), str};
        return str;
      }
    }
    return nullptr;  // more names than slots: not the codec's, whose names are under a hundred
  }

 private:
  static constexpr std::size_t kSlots = 512;
  struct Slot {
    const char* text = nullptr;
    std::size_t size = 0;
    PyObject* str = nullptr;
  };
  Slot slots_[kSlots];
};

NameStrs& name_strs() {
  static NameStrs* names = new NameStrs();  // never freed: outlives the interpreter's teardown order
  return *names;
}

// Strs of short texts, shared within one to_dict: they recur (every tile's steps name the same
// operations and kernels), and making each once saves most of the strs' memory and the time to
// make it. A table of recent ones, each in the slot of its text's hash, holds a new one in place
// of an old, so texts that never recur cost a hash and no more memory.
class SharedTexts {
 public:
  SharedTexts() : slots_(kSlots, nullptr) {}
  ~SharedTexts() {
    for (PyObject* str : slots_) Py_XDECREF(str);
  }
  SharedTexts(const SharedTexts&) = delete;
  SharedTexts& operator=(const SharedTexts&) = delete;

  // A new reference to the str of `text`, which is UTF-8.
  PyObject* get(std::string_view text) {
    if (text.size() > kLongest) return make(text);
    PyObject*& slot = slots_[std::hash<std::string_view>{}(text) % kSlots];
    if (slot == nullptr || utf8_of(slot) != text) {
      PyObject* str = make(text);
      if (str == nullptr) return nullptr;
      Py_XDECREF(slot);
      slot = str;
    }
    Py_INCREF(slot);
    return slot;
  }

 private:
  static constexpr std::size_t kSlots = 4096;
  static constexpr std::size_t kLongest = 64;

  static PyObject* make(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  }
  // The str's own text (an ASCII str's is its storage), compared with the one asked for: the
  // texts handed in need not outlive their call.
  static std::string_view utf8_of(PyObject* str) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(str, &size);
    if (text == nullptr) throw py::error_already_set();  // made from UTF-8, so cannot fail
    return {text, static_cast<std::size_t>(size)};
  }

  std::vector<PyObject*> slots_;
};

// The dump as dicts and lists. No Python code runs while they are made, so none sees a list
// before its items are all set.
class DictWriter final : public DumpJsonWriter {
 public:
  py::object take() { return std::move(root_); }

  void begin_object(std::string_view key, std::size_t members) override {
    open(key, _PyDict_NewPresized(static_cast<Py_ssize_t>(members)), false);
  }
  void end_object() override { open_.pop_back(); }
  void begin_array(std::string_view key, std::size_t elements) override {
    open(key, PyList_New(static_cast<Py_ssize_t>(elements)), true);
  }
  void end_array() override { open_.pop_back(); }
  void number(std::string_view key, std::uint64_t value) override { put(key, PyLong_FromUnsignedLongLong(value)); }
  void numbers(std::string_view key, std::span<const std::uint32_t> values) override {
    auto list = py::reinterpret_steal<py::object>(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) throw py::error_already_set();
    for (std::size_t i = 0; i < values.size(); ++i) {
      PyObject* item = PyLong_FromUnsignedLong(values[i]);
      if (item == nullptr) throw py::error_already_set();
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
    }
    put(key, list.release().ptr());
  }
  void text(std::string_view key, std::string_view value) override { put(key, texts_.get(value)); }
  void member(std::string_view key, std::string_view name) override {
    PyObject* str = name_of(name);
    Py_INCREF(str);
    put(key, str);
  }
  void base64(std::string_view key, std::span<const std::byte> bytes) override {
    // Written straight into the str: its text is ASCII, one byte a character.
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(base64_size(bytes.size())), 127);
    if (str != nullptr) encode_base64(bytes, static_cast<char*>(PyUnicode_DATA(str)));
    put(key, str);
  }

 private:
  struct Open {
    PyObject* container;  // held by its parent, or by root_
    bool list;
    Py_ssize_t next = 0;
  };

  PyObject* name_of(std::string_view name) {
    PyObject* str = name_strs().get(name);
    if (str != nullptr) return str;
    uncached_ = py::reinterpret_steal<py::object>(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!uncached_) throw py::error_already_set();
    return uncached_.ptr();
  }

  // Places `value`, a new reference, in the open container, which takes it over.
  void put(std::string_view key, PyObject* value) {
    if (value == nullptr) throw py::error_already_set();
    if (open_.empty()) {
      root_ = py::reinterpret_steal<py::object>(value);
      return;
    }
    Open& top = open_.back();
    if (top.list) {
      PyList_SET_ITEM(top.container, top.next++, value);
      return;
    }
    const int failed = PyDict_SetItem(top.container, name_of(key), value);
    Py_DECREF(value);
    if (failed != 0) throw py::error_already_set();
  }

  void open(std::string_view key, PyObject* container, bool list) {
    put(key, container);
    open_.push_back({container, list});
  }

  py::object root_;
  std::vector<Open> open_;
  py::object uncached_;
  SharedTexts texts_;
};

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

// Python objects as the codec's reader walks them, in Python's words: "expected a str, got int".
class ObjectSource final : public DumpJsonSource {
 public:
  ObjectSource()
      : DumpJsonSource({.text = "str", .an_object = "a dict", .an_array = "a list", .lone_surrogate = "a lone surrogate"}) {}

  DumpValueKind kind(Value v) override {
    PyObject* o = object(v);
    if (o == Py_None) return DumpValueKind::Null;
    if (PyBool_Check(o)) return DumpValueKind::Boolean;
    // Any int or object with __index__, numpy integers among them.
    if (PyLong_Check(o) || PyIndex_Check(o)) return DumpValueKind::Integer;
    if (PyFloat_Check(o)) return DumpValueKind::Number;
    if (PyUnicode_Check(o)) return DumpValueKind::Text;
    if (PyList_Check(o)) return DumpValueKind::Array;
    if (PyDict_Check(o)) return DumpValueKind::Object;
    return DumpValueKind::Other;
  }

  std::optional<std::uint64_t> unsigned_value(Value v) override {
    const py::object number = index_of(object(v));
    const unsigned long long n = PyLong_AsUnsignedLongLong(number.ptr());
    if (PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    return n;
  }

  std::optional<std::string_view> text(Value v) override {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object(v), &size);
    if (text == nullptr) {
      PyErr_Clear();
      return std::nullopt;
    }
    return std::string_view(text, static_cast<std::size_t>(size));
  }

  std::size_t size(Value v) override { return static_cast<std::size_t>(PyList_GET_SIZE(object(v))); }

  bool elements(Value v, DumpVisit<Value> each) override {
    // A copy of the list, so its items stay: reading one runs Python (an __index__), which may
    // change the list given.
    const auto items = py::reinterpret_steal<py::object>(PySequence_List(object(v)));
    if (!items) throw py::error_already_set();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
      if (!each(PyList_GET_ITEM(items.ptr(), i))) return false;
    }
    return true;
  }

  bool members(Value v, DumpVisit<std::string_view, bool, Value> each) override {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(object(v), &position, &key, &value)) {
      // Both held while the member is read: reading runs Python, which may take it out of the dict.
      const auto held_key = py::reinterpret_borrow<py::object>(key);
      const auto held_value = py::reinterpret_borrow<py::object>(value);
      const std::optional<std::string_view> name = PyUnicode_Check(key) ? text(key) : std::nullopt;
      const bool more = name ? each(*name, true, value) : each(shown_key(key), false, value);
      if (!more) return false;
    }
    return true;
  }

  std::string show(Value v, DumpShown why) override {
    PyObject* o = object(v);
    if (why == DumpShown::Kind) return type_name_of(o);
    if (kind(v) == DumpValueKind::Integer) {
      // A number past 64 bits is not quoted: its decimal form can be any length.
      const py::object number = index_of(o);
      return _PyLong_NumBits(number.ptr()) <= 64 ? py::repr(number).cast<std::string>() : "a longer one";
    }
    if (PyUnicode_Check(o) && PyUnicode_GET_LENGTH(o) > kShownCharacters) {
      const auto start = py::reinterpret_steal<py::object>(PyUnicode_Substring(o, 0, kShownCharacters));
      if (!start) throw py::error_already_set();
      return py::repr(start).cast<std::string>() + "...";
    }
    // Containers by their type: their repr can be any length.
    if (o == Py_None || PyBool_Check(o) || PyFloat_Check(o) || PyUnicode_Check(o)) return py::repr(o).cast<std::string>();
    return type_name_of(o);
  }

 private:
  static constexpr Py_ssize_t kShownCharacters = 40;

  static PyObject* object(Value v) { return const_cast<PyObject*>(static_cast<const PyObject*>(v)); }

  static py::object index_of(PyObject* o) {
    auto number = py::reinterpret_steal<py::object>(PyNumber_Index(o));
    if (!number) throw py::error_already_set();
    return number;
  }

  // A key that is no str (or a str that is no UTF-8), as a path shows it.
  static std::string shown_key(PyObject* key) {
    const auto shown = py::reinterpret_steal<py::object>(PyObject_Str(key));
    if (!shown) throw py::error_already_set();
    const auto bytes = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(shown.ptr(), "utf-8", "backslashreplace"));
    if (!bytes) throw py::error_already_set();
    return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
  }
};

}  // namespace

void bind_dicts(py::module_& m) {
  auto cls = py::reinterpret_borrow<py::class_<RecordObject<Application>>>(py::type::of<RecordObject<Application>>());
  cls.def(
      "to_dict",
      [](const RecordObject<Application>& self) {
        // Held lists and records converted first, checked on the way: items appended to a list
        // are of any type until now.
        const std::shared_ptr<const Application> app = snapshot_of(self);
        const CollectorPaused paused;
        DictWriter writer;
        write_dump_json(*app, writer, true);
        return writer.take();
      },
      R"(The package as the JSON `kivpkg dump --json --with-data` writes, parsed: dicts, lists, ints
and strs, segment bytes as data_size, data_sha256 and data_base64. Raises TypeError naming the
field when a list holds an item of the wrong type.)");
  m.def(
      "from_dict",
      [](py::handle data) {
        ObjectSource source;
        auto app = read_dump_json(source, data.ptr());
        if (!app) {
          if (app.error().wrong_kind) throw py::type_error(app.error().message);
          throw py::value_error(app.error().message);
        }
        return RecordObject<Application>(std::move(*app));
      },
      py::arg("data"),
      R"(The Application of a dict laid out as Application.to_dict gives it (or as `kivpkg dump
--json --with-data` writes it, parsed), read as `kivpkg build` reads that JSON. Absent fields
keep their defaults, but an absent compiler_version is the empty text, as in a package without
one; a number outside an enumeration is taken as it is. A value of the wrong type raises
TypeError, a wrong value (out of range, unknown field, bytes that disagree with their size or
SHA-256) ValueError, each naming the path. Not validated.)");
}

}  // namespace kiv_package::python
