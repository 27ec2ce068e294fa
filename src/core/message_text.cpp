// The texts of validation and operation failures. Built only when a rule fails, so nothing
// here is hot.

#include "core/message_text.hpp"

#include <charconv>
#include <string>

namespace kiv_package::detail {

namespace {

void append_number(std::string& out, std::uint64_t number, int base) {
  // Holds the 20 decimal digits of the largest 64-bit value, so the conversion cannot fail for
  // base 10 or 16. to_chars writes no NUL, hence the append up to end.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, base);
  out.append(buffer, end);
}

// Decimal with a comma between each group of three digits: 1,472.
void append_grouped(std::string& out, std::uint64_t number) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  const std::size_t digits = static_cast<std::size_t>(end - buffer);
  for (std::size_t i = 0; i < digits; ++i) {
    // For 1472 the comma falls at i = 1, where three digits remain; i > 0 keeps 123 from becoming
    // ",123".
    if (i > 0 && (digits - i) % 3 == 0) out += ',';
    out += buffer[i];
  }
}

}  // namespace

// Arguments fill the placeholders from left to right. A placeholder with no argument left is
// copied as it stands, and surplus arguments are ignored. Inserted text is not scanned again, so
// braces in it are harmless.
std::string format_text(std::string_view pattern, std::initializer_list<MessageArg> args) {
  std::string out;
  out.reserve(pattern.size() + 16 * args.size());
  const MessageArg* next = args.begin();
  std::size_t i = 0;
  while (i < pattern.size()) {
    // compare() shortens the range at the end of the pattern, so a trailing "{" is simply unequal.
    const bool plain = pattern.compare(i, 2, "{}") == 0;
    const bool hex = !plain && pattern.compare(i, 4, "{:x}") == 0;
    const bool grouped = !plain && !hex && pattern.compare(i, 4, "{:,}") == 0;
    if ((plain || hex || grouped) && next != args.end()) {
      if (const auto* number = std::get_if<std::uint64_t>(&next->value())) {
        if (grouped) {
          append_grouped(out, *number);
        } else {
          append_number(out, *number, hex ? 16 : 10);
        }
      } else {
        // Text goes in unchanged whichever placeholder it meets; hex and grouping affect numbers
        // only.
        out += std::get<std::string_view>(next->value());
      }
      ++next;
      i += plain ? 2 : 4;
    } else {
      out += pattern[i];
      ++i;
    }
  }
  return out;
}

PackageError invalid(std::string_view pattern, std::initializer_list<MessageArg> args) {
  return PackageError::invalid(format_text(pattern, args));
}

PackageError argument(std::string_view pattern, std::initializer_list<MessageArg> args) {
  return PackageError::argument(format_text(pattern, args));
}

}  // namespace kiv_package::detail
