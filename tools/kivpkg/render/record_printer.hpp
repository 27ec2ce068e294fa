#pragma once

// The text dump's walk: the fields of each record, as `kiv_package/fields.hpp` describes them,
// handed in declaration order to a printer, which decides only how each kind of value looks (the
// JSON dump walks the library's codec instead, kiv_package/dump_json.hpp):
//
//   begin_record(key) / end_record()    a nested record (key empty for a list element or the root)
//   begin_list(key, size) / end_list()  a list of records
//   number(key, value, format)          an unsigned number; format is a hint for people
//   numbers(key, values, format)        a list of numbers
//   text(key, value)                    a UTF-8 string
//   enumeration(key, name, value)       an enumeration member, by name
//   bytes(key, bytes)                   a segment's initialised bytes

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <kiv_package/fields.hpp>

namespace kivpkg {

template <typename Printer, typename Record>
void print_fields(Printer& printer, const Record& record);

template <typename Printer, typename T>
void print_value(Printer& printer, std::string_view key, const T& value,
                 kiv_package::FieldFormat format) {
  if constexpr (std::is_same_v<T, kiv_package::SharedBytes>) {
    printer.bytes(key, value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    printer.text(key, value);
  } else if constexpr (kiv_package::DescribedEnum<T>) {
    printer.enumeration(key, kiv_package::enum_name(value),
                        static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_unsigned_v<T>) {
    printer.number(key, value, format);
  } else if constexpr (kiv_package::DescribedRecord<T>) {
    printer.begin_record(key);
    print_fields(printer, value);
    printer.end_record();
  } else if constexpr (kiv_package::Vector<T> && std::is_unsigned_v<typename T::value_type>) {
    printer.numbers(key, value, format);
  } else if constexpr (kiv_package::Vector<T>) {
    printer.begin_list(key, value.size());
    for (const auto& element : value) print_value(printer, {}, element, format);
    printer.end_list();
  } else {
    static_assert(sizeof(T) == 0, "a field of a kind no printer knows");
  }
}

template <typename Printer, typename Record>
void print_fields(Printer& printer, const Record& record) {
  kiv_package::for_each_field(record, [&](const auto& info, const auto& value) {
    print_value(printer, info.name, value, info.format);
  });
}

}  // namespace kivpkg
