#pragma once

// Every number a command takes (tiles, addresses, counts), from its options or from lines it
// reads, is read here and only here, so `077` means the same to every command.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace kivpkg {

// Reads the whole of `text` as a number from `min` to `max`: decimal digits (leading zeros
// allowed and still decimal, never octal) or 0x / 0X followed by hex digits. No sign, no
// spaces, nothing after. Nothing for any other text.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t min = 0,
                                          std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

// The same, for the whole range of `T`.
template <std::unsigned_integral T>
std::optional<T> parse_number_as(std::string_view text) {
  const auto value = parse_number(text, 0, std::numeric_limits<T>::max());
  if (!value) return std::nullopt;
  return static_cast<T>(*value);
}

// Why `parse_number(text, min, max)` refused `text`, for a usage error that already names the
// option: `not a number (decimal or 0x-hex): "07x"` or `out of range (1 to 1024): "0"`.
std::string refused_number(std::string_view text, std::uint64_t min, std::uint64_t max);

// A CLI11 transform that lets through only what `parse_number` takes within [min, max], and
// rewrites it in plain decimal so that CLI11's own reading (a leading 0 for octal) never sees
// the text as typed. Anything else is a usage error: "--tile: not a number ...: "077x"".
CLI::Validator number_validator(std::uint64_t min, std::uint64_t max);

// A CLI11 check for a percentage: a number from 0 to 100, never nan; anything else is a usage
// error "must be between 0 and 100, not nan".
CLI::Validator percent_validator();

namespace detail {
template <typename T>
struct NumberOf {
  using type = T;
};
template <typename T>
struct NumberOf<std::optional<T>> {
  using type = T;
};
template <typename T>
struct NumberOf<std::vector<T>> {
  using type = T;
};
}  // namespace detail

// Adds an option (or, for a name without dashes, a positional argument) holding unsigned
// numbers read by `parse_number`: `value` is a number, an optional one or a vector of them.
// The range defaults to what the number type holds.
template <typename Value,
          std::unsigned_integral Number = typename detail::NumberOf<Value>::type>
CLI::Option* add_number_option(CLI::App& command, const std::string& name, Value& value,
                               const std::string& help, std::uint64_t min = 0,
                               std::uint64_t max = std::numeric_limits<Number>::max()) {
  return command.add_option(name, value, help)
      ->transform(number_validator(min, max))
      ->type_name("NUMBER");
}

// Adds an option that bounds how many things a command shows (`--top`, `--max-findings`, `-n`):
// a number, where 0 means no bound and reaches the command as the largest `Number`, so that
// every such option reads 0 the same way and the command needs only `std::min`.
template <typename Value,
          std::unsigned_integral Number = typename detail::NumberOf<Value>::type>
CLI::Option* add_bound_option(CLI::App& command, const std::string& name, Value& value,
                              const std::string& help) {
  return add_number_option(command, name, value, help)->transform(
      CLI::Validator(
          [](std::string& text) {
            if (text == "0") text = std::to_string(std::numeric_limits<Number>::max());
            return std::string();
          },
          ""));
}

}  // namespace kivpkg
