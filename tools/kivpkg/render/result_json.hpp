#pragma once

// An operation's result record as JSON, walked from its description in kiv_package/fields.hpp:
// records become objects, lists arrays, enumerations their member names, an absent value null,
// every number decimal.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <kiv_package/fields.hpp>

#include "kivpkg/render/json_out.hpp"

namespace kivpkg {

template <typename Writer, typename T>
void write_result_value(Writer& w, const T& value);

template <typename Writer, kiv_package::DescribedRecord Record>
void write_result_json(Writer& w, const Record& record) {
  w.StartObject();
  kiv_package::for_each_field(record, [&](const auto& info, const auto& field) {
    json_key(w, info.name);
    write_result_value(w, field);
  });
  w.EndObject();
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
  } else if constexpr (std::is_unsigned_v<T>) {
    w.Uint64(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(value);
  } else if constexpr (kiv_package::DescribedRecord<T>) {
    write_result_json(w, value);
  } else if constexpr (kiv_package::Vector<T>) {
    w.StartArray();
    for (const auto& element : value) write_result_value(w, element);
    w.EndArray();
  } else {
    static_assert(sizeof(T) == 0, "a field of a kind the JSON writer does not know");
  }
}

}  // namespace kivpkg
