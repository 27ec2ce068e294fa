// The dump written: the record walk of fields.hpp, each value handed to the door's writer as
// the kind of JSON value it becomes.

#include <string>
#include <type_traits>
#include <utility>

#include "dumps/dump_keys.hpp"
#include "kiv_package/dump_json.hpp"
#include "kiv_package/sha256.hpp"
#include "kiv_package/utf8.hpp"

namespace kiv_package {

namespace {

// Walks a record's fields in the order they are described, recursing into nested records and
// vectors of records, and picks the writer call for each field at compile time from its type. One
// walker serves the whole dump, so the choice of with_data holds at every depth.
class DumpWalk {
 public:
  DumpWalk(DumpJsonWriter& out, bool with_data) : out_(out), with_data_(with_data) {}

  template <typename Record>
  void record(std::string_view key, const Record& record) {
    // The count is announced before any member is written, so it must match what fields() emits. A
    // record with one plain field and one bytes field has four keys; without data the base64 key
    // is dropped and three are announced.
    out_.begin_object(key, detail::kMemberKeys<Record>.size() - (with_data_ ? 0 : detail::kBytesFields<Record>));
    fields(record, std::make_index_sequence<detail::kFieldCount<Record>>{});
    out_.end_object();
  }

 private:
  template <typename Record, std::size_t... I>
  void fields(const Record& record, std::index_sequence<I...>) {
    (field<Record, I>(record), ...);
  }

  template <typename Record, std::size_t I>
  void field(const Record& record) {
    const auto& info = std::get<I>(RecordFields<Record>::fields);
    if constexpr (detail::kIsBytes<Record, I>) {
      using Keys = detail::BytesKeys<Record, I>;
      const SharedBytes& bytes = info.get(record);
      out_.number(Keys::size, bytes.size());
      out_.text(Keys::sha256, sha256_hex(bytes.span()));
      if (with_data_) out_.base64(Keys::base64, bytes.span());
    } else {
      value(info.name, info.get(record));
    }
  }

  template <typename T>
  void value(std::string_view key, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      out_.text(key, replace_invalid_utf8(value, scratch_));
    } else if constexpr (DescribedEnum<T>) {
      const std::string_view name = enum_name(value);
      // A value that enum_name() has no name for still reaches the dump, as its underlying number.
      if (name.empty()) {
        out_.number(key, static_cast<std::underlying_type_t<T>>(value));
      } else {
        out_.member(key, name);
      }
    } else if constexpr (std::is_unsigned_v<T>) {
      out_.number(key, value);
    } else if constexpr (DescribedRecord<T>) {
      record(key, value);
    } else if constexpr (Vector<T> && std::is_same_v<typename T::value_type, std::uint32_t>) {
      out_.numbers(key, value);
    } else if constexpr (Vector<T> && DescribedRecord<typename T::value_type>) {
      out_.begin_array(key, value.size());
      // Array elements carry no key of their own, so they get an empty one, as the outermost
      // record does.
      for (const auto& element : value) record({}, element);
      out_.end_array();
    } else {
      // The condition depends on T, so it fails only when this branch is instantiated: a field of
      // a new kind stops the build.
      static_assert(sizeof(T) == 0, "a field of a kind the dump does not know");
    }
  }

  DumpJsonWriter& out_;
  bool with_data_;
  std::string scratch_;
};

}  // namespace

void write_dump_json(const Application& app, DumpJsonWriter& out, bool with_data) {
  DumpWalk(out, with_data).record({}, app);
}

}  // namespace kiv_package
