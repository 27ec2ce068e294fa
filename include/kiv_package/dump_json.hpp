#pragma once

// The JSON dump of a package, both ways: every record an object of its fields under their names
// in declaration order (kiv_package/fields.hpp), lists arrays, numbers decimal, enumerations by
// member name, a segment's bytes as `data_size`, `data_sha256` and, with the data,
// `data_base64` (docs/json.md). The text of JSON is the door's: kivpkg writes and parses text,
// the Python module makes and takes dicts and lists. The walk, the keys and every check of what
// is read back are here, so both doors write the same document and refuse the same ones in the
// same words.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kiv_package/application.hpp"
#include "kiv_package/export.hpp"

namespace kiv_package {

// ---- Writing ----

// Where a dump goes: one call per value, in document order. `key` is the value's member name in
// its object, empty for an array's element and for the root. Keys, and the member names of
// enumerations, lie in storage that lasts as long as the process at one address per name, so a
// door may keep what it makes of one by its address.
class KIV_PACKAGE_API DumpJsonWriter {
 public:
  virtual ~DumpJsonWriter() = default;

  virtual void begin_object(std::string_view key, std::size_t members) = 0;
  virtual void end_object() = 0;
  virtual void begin_array(std::string_view key, std::size_t elements) = 0;
  virtual void end_array() = 0;
  virtual void number(std::string_view key, std::uint64_t value) = 0;
  // A list of numbers, as an array, in one call.
  virtual void numbers(std::string_view key, std::span<const std::uint32_t> values) = 0;
  // A text, always UTF-8: bytes of a record made by hand that are not become U+FFFD.
  virtual void text(std::string_view key, std::string_view value) = 0;
  // An enumeration's member, by its schema name. A value outside the enumeration (only a record
  // made by hand holds one) comes as a number instead.
  virtual void member(std::string_view key, std::string_view name) = 0;
  // Bytes as the text of their base64 (kiv_package/base64.hpp: base64_size(bytes.size())
  // characters, as encode_base64 writes them; a door may encode them piece by piece).
  virtual void base64(std::string_view key, std::span<const std::byte> bytes) = 0;
};

// Writes `app` to `out` as one object; the segments' base64 only `with_data`. What a call of
// `out` throws goes through.
KIV_PACKAGE_API void write_dump_json(const Application& app, DumpJsonWriter& out, bool with_data);

// ---- Reading ----

// The kinds of value a door's document holds, as the reader tells them apart.
enum class DumpValueKind : std::uint8_t {
  Null,
  Boolean,
  Integer,  // a whole number: JSON's without fraction or exponent, Python's int or __index__
  Number,   // any other number (1.5, 1e2)
  Text,
  Array,
  Object,
  Other,  // anything else a door holds (Python's bytes, a set, ...)
};

// What an error message quotes a value for, so a door can choose how much of it to show.
enum class DumpShown : std::uint8_t {
  Kind,    // a value of another kind than expected ("expected a string, got ...")
  Number,  // a value that is not a number of the field's range or not a member's name or value
  Text,    // a text that is wrong as it stands (a SHA-256 that does not match)
};

// How a door's messages name kinds of value: what differs between JSON's words (the defaults)
// and Python's.
struct DumpDialect {
  std::string_view text = "string";  // after "a ": "expected a string", "a base64 string"
  std::string_view an_object = "an object";
  std::string_view an_array = "an array";
  std::string_view lone_surrogate = "a lone surrogate escape";
};

// Calls `each(args...)` for a door to run, without owning or copying it.
template <typename... Args>
class DumpVisit {
 public:
  template <typename Each>
  DumpVisit(Each& each)
      : each_(&each), call_([](void* e, Args... args) { return (*static_cast<Each*>(e))(args...); }) {}
  bool operator()(Args... args) const { return call_(each_, args...); }

 private:
  void* each_;
  bool (*call_)(void*, Args...);
};

// A door's document, walked by the reader. A Value is the door's own handle (the address of a
// parsed JSON value, a Python object), valid until the call that handed it out returns; the
// reader only hands it back. A door may throw from any call; the read then throws it on.
class KIV_PACKAGE_API DumpJsonSource {
 public:
  using Value = const void*;

  explicit DumpJsonSource(DumpDialect dialect = {}) : dialect_(dialect) {}
  virtual ~DumpJsonSource() = default;
  const DumpDialect& dialect() const { return dialect_; }

  virtual DumpValueKind kind(Value value) = 0;
  // An Integer's value when it lies from 0 to 2^64 - 1.
  virtual std::optional<std::uint64_t> unsigned_value(Value value) = 0;
  // A Text's bytes (the reader checks they are UTF-8), or nothing when the door cannot give it
  // as UTF-8 (a Python str holding a lone surrogate).
  virtual std::optional<std::string_view> text(Value value) = 0;
  // An Array's length, to reserve for (a hint: the elements are what `elements` visits).
  virtual std::size_t size(Value array) = 0;
  // Calls `each(element)` for an Array's elements in order until it returns false; returns
  // whether it visited all.
  virtual bool elements(Value array, DumpVisit<Value> each) = 0;
  // Calls `each(key, key_is_text, value)` for an Object's members in order, likewise. A key that
  // is no text (a Python dict's int) comes with `key_is_text` false and `key` as shown.
  virtual bool members(Value object, DumpVisit<std::string_view, bool, Value> each) = 0;
  // `value` as an error message quotes it.
  virtual std::string show(Value value, DumpShown why) = 0;

 private:
  DumpDialect dialect_;
};

// Why a document was refused.
struct DumpJsonError {
  // A value of another kind than its place takes (a text for a number, a number for a list),
  // where the others are values of the right kind that are wrong; Python raises TypeError for
  // the first and ValueError for the rest.
  bool wrong_kind = false;
  // "PATH: what was expected, got what", PATH the JSON path (`tiles[3].segments[0].address`),
  // none for the root.
  std::string message;
  friend bool operator==(const DumpJsonError&, const DumpJsonError&) = default;
};

// The Application of a document laid out as write_dump_json writes it. Absent fields take their
// record's default, but an absent `compiler_version` is the empty text, as in a package without
// one. Unknown or repeated fields, numbers outside their field's range, names that are no member
// of their enumeration, base64 that is not standard with padding, and segment bytes that
// disagree with their `data_size` or `data_sha256` are refused. A number outside an
// enumeration is taken as it is, so that a broken package can be built on purpose. Not
// validated.
[[nodiscard]] KIV_PACKAGE_API std::expected<Application, DumpJsonError> read_dump_json(
    DumpJsonSource& source, DumpJsonSource::Value root);

}  // namespace kiv_package
