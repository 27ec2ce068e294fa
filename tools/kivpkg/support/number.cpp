#include "kivpkg/support/number.hpp"

#include <charconv>
#include <expected>
#include <system_error>

#include <fmt/format.h>

#include <kiv_package/error.hpp>

namespace kivpkg {

namespace {

// The whole of `text` as a number, or why not: `invalid_argument` for what is no number at all,
// `result_out_of_range` for digits past 2^64 - 1.
std::expected<std::uint64_t, std::errc> read_number(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // from_chars takes no sign for unsigned types, and an empty text or a stray 0x fails it.
  if (text.empty() || text.front() == '+' || text.front() == '-') {
    return std::unexpected(std::errc::invalid_argument);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (end != text.data() + text.size()) return std::unexpected(std::errc::invalid_argument);
  if (error != std::errc()) return std::unexpected(error);
  return value;
}

}  // namespace

std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t min,
                                          std::uint64_t max) {
  const auto value = read_number(text);
  if (!value || *value < min || *value > max) return std::nullopt;
  return *value;
}

std::string refused_number(std::string_view text, std::uint64_t min, std::uint64_t max) {
  const std::string quoted = kiv_package::quote_debug(text);
  const auto value = read_number(text);
  if (!value && value.error() != std::errc::result_out_of_range) {
    return "not a number (decimal or 0x-hex): " + quoted;
  }
  // Limits near the top of a type read better in hex, the way such values are written.
  const bool hex = max > 0xffff && (max & (max + 1)) == 0;
  return hex ? fmt::format("out of range ({:#x} to {:#x}): {}", min, max, quoted)
             : fmt::format("out of range ({} to {}): {}", min, max, quoted);
}

CLI::Validator percent_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double value = 0;
        // Written out: nan would pass any comparison and inf is no share of anything.
        if (!CLI::detail::lexical_cast(text, value) || !(value >= 0 && value <= 100)) {
          return "must be between 0 and 100, not " + text;
        }
        return {};
      },
      "PCT");
}

CLI::Validator number_validator(std::uint64_t min, std::uint64_t max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        const auto value = parse_number(text, min, max);
        if (!value) return refused_number(text, min, max);
        text = std::to_string(*value);
        return {};
      },
      "");
}

}  // namespace kivpkg
