#pragma once

// An operation's result record as JSON, walked from its description in kiv_package/fields.hpp:
// records become objects, lists arrays, enumerations their member names, an absent value null,
// every number decimal.
//
// A JSON format fixed before its record took its present shape is written as the record with
// edits (below): a field under another key, left out or written its own way, and keys of the
// format's own before or after a field. The rest is the description's, so a field added to the
// record appears in the JSON too.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <kiv_package/fields.hpp>

#include "kivpkg/render/json_out.hpp"

namespace kivpkg {

template <typename Writer, typename T>
void write_result_value(Writer& w, const T& value);

// The edits, each naming its field by member pointer: a field renamed or dropped in fields.hpp
// fails to compile here rather than vanish from a format.
enum class EditKind { Key, Value, LeftOut, Before, After };

template <EditKind Kind, auto Member, typename Write = std::nullptr_t>
struct FieldEdit {
  static constexpr EditKind kind = Kind;
  static constexpr auto member = Member;
  std::string_view key{};
  Write write{};
};

// The field under `key` instead of its name.
template <auto Member>
constexpr FieldEdit<EditKind::Key, Member> renamed(std::string_view key) {
  return {key};
}

// The field's value written by `write(writer, value)`.
template <auto Member, typename Write>
constexpr FieldEdit<EditKind::Value, Member, Write> written_as(Write write) {
  return {{}, std::move(write)};
}

// The field left out.
template <auto Member>
inline constexpr FieldEdit<EditKind::LeftOut, Member> left_out{};

// Keys and values of the format's own, written by `write(writer, record)` before or after the
// field (after it even when it is left out).
template <auto Member, typename Write>
constexpr FieldEdit<EditKind::Before, Member, Write> before(Write write) {
  return {{}, std::move(write)};
}
template <auto Member, typename Write>
constexpr FieldEdit<EditKind::After, Member, Write> after(Write write) {
  return {{}, std::move(write)};
}

namespace detail {

// Whether `Member` is a field of the type `Info` describes; then of its record when the types
// name one record.
template <auto Member, typename Info>
inline constexpr bool kOfType = std::is_same_v<std::remove_cv_t<decltype(Member)>,
                                               std::remove_cv_t<decltype(std::remove_cvref_t<Info>::member)>>;

// Whether `info` describes the field `Member`.
template <auto Member, typename Info>
constexpr bool is_field(const Info& info) {
  if constexpr (kOfType<Member, Info>) {
    return Member == info.member;
  } else {
    return false;
  }
}

template <kiv_package::DescribedRecord Record, auto Member>
consteval bool describes() {
  return std::apply([](const auto&... info) { return (is_field<Member>(info) || ...); },
                    kiv_package::RecordFields<Record>::fields);
}

// Calls `apply(edit)` for each edit of `Kind` on the field `info` describes (instantiated only
// for edits on a field of its type).
template <EditKind Kind, typename Info, typename Apply, typename... Edits>
void for_each_edit(const Info& info, Apply&& apply, const Edits&... all) {
  (
      [&] {
        if constexpr (Edits::kind == Kind && kOfType<Edits::member, Info>) {
          if (is_field<Edits::member>(info)) apply(all);
        }
      }(),
      ...);
}

}  // namespace detail

// The keys and values of `record`'s fields, edited, into the object being written.
template <typename Writer, kiv_package::DescribedRecord Record, typename... Edits>
void write_result_fields(Writer& w, const Record& record, const Edits&... edits) {
  static_assert((detail::describes<Record, Edits::member>() && ...), "an edit names no field of this record");
  kiv_package::for_each_field(record, [&](const auto& info, const auto& field) {
    const auto extra = [&](const auto& edit) { edit.write(w, record); };
    detail::for_each_edit<EditKind::Before>(info, extra, edits...);
    bool shown = true;
    detail::for_each_edit<EditKind::LeftOut>(info, [&](const auto&) { shown = false; }, edits...);
    if (shown) {
      std::string_view name = info.name;
      detail::for_each_edit<EditKind::Key>(info, [&](const auto& edit) { name = edit.key; }, edits...);
      json_key(w, name);
      bool written = false;
      detail::for_each_edit<EditKind::Value>(
          info, [&](const auto& edit) { edit.write(w, field), written = true; }, edits...);
      if (!written) write_result_value(w, field);
    }
    detail::for_each_edit<EditKind::After>(info, extra, edits...);
  });
}

template <typename Writer, kiv_package::DescribedRecord Record, typename... Edits>
void write_result_json(Writer& w, const Record& record, const Edits&... edits) {
  w.StartObject();
  write_result_fields(w, record, edits...);
  w.EndObject();
}

// Every record of `records` as above, with the same edits.
template <typename Writer, typename Records, typename... Edits>
void write_result_array(Writer& w, const Records& records, const Edits&... edits) {
  w.StartArray();
  for (const auto& record : records) write_result_json(w, record, edits...);
  w.EndArray();
}

// One described field of `record`, under its own name, among keys written by hand.
template <auto Member, typename Writer, kiv_package::DescribedRecord Record>
void write_result_field(Writer& w, const Record& record) {
  static_assert(detail::describes<Record, Member>(), "not a field of this record");
  kiv_package::for_each_field(record, [&](const auto& info, const auto& field) {
    if (detail::is_field<Member>(info)) {
      json_key(w, info.name);
      write_result_value(w, field);
    }
  });
}

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <typename Writer, typename T>
void write_result_value(Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(value);
  } else if constexpr (kIsOptional<T>) {
    if (value) {
      write_result_value(w, *value);
    } else {
      w.Null();
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    json_text(w, value);
  } else if constexpr (kiv_package::DescribedEnum<T>) {
    const std::string_view name = kiv_package::enum_name(value);
    if (name.empty()) {
      w.Uint64(static_cast<std::underlying_type_t<T>>(value));
    } else {
      json_text(w, name);
    }
  } else if constexpr (std::is_enum_v<T>) {
    w.Uint64(static_cast<std::underlying_type_t<T>>(value));  // a word that may hold any value
  } else if constexpr (std::is_unsigned_v<T>) {
    w.Uint64(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.Int64(value);  // a signed change, such as a size delta
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(value);
  } else if constexpr (std::is_same_v<T, kiv_package::Clock>) {
    w.Double(value.hz());  // in hertz, the unit a field of a clock is named by
  } else if constexpr (std::is_same_v<T, kiv_package::HalfCycles>) {
    // Digits exact at any size: "54.5", never a rounded double.
    if (value.half) {
      const std::string text = kiv_package::decimal_text(value);
      w.RawValue(text.data(), text.size(), rapidjson::kNumberType);
    } else {
      w.Uint64(value.whole);
    }
  } else if constexpr (kiv_package::DescribedRecord<T>) {
    write_result_json(w, value);
  } else if constexpr (kiv_package::List<T>) {
    w.StartArray();
    for (const auto& element : value) write_result_value(w, element);
    w.EndArray();
  } else {
    static_assert(sizeof(T) == 0, "a field of a kind the JSON writer does not know");
  }
}

}  // namespace kivpkg
