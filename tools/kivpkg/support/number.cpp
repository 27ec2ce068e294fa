#include "kivpkg/support/number.hpp"

#include <charconv>

#include <fmt/format.h>

#include <kiv_package/error.hpp>

namespace kivpkg {

std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t min,
                                          std::uint64_t max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // from_chars takes no sign for unsigned types, and an empty text or a stray 0x fails it.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::string refused_number(std::string_view text, std::uint64_t min, std::uint64_t max) {
  const std::string quoted = kiv_package::quote_debug(text);
  if (!parse_number(text)) return "not a number (decimal or 0x-hex): " + quoted;
  // Limits near the top of a type read better in hex, the way such values are written.
  const bool hex = max > 0xffff && (max & (max + 1)) == 0;
  return hex ? fmt::format("out of range ({:#x} to {:#x}): {}", min, max, quoted)
             : fmt::format("out of range ({} to {}): {}", min, max, quoted);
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
