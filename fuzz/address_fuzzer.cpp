// Feeds arbitrary text to kivpkg's number parser as `symbolize` reads an address line. It must
// accept exactly decimal or 0x-hex numbers that fit in 32 bits, with their value.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "kivpkg/support/number.hpp"

namespace {

// The plain reference: digits only, after an optional 0x or 0X, value at most 0xffffffff.
std::optional<std::uint32_t> reference(std::string_view text) {
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = kivpkg::parse_number_as<std::uint32_t>(text);
  if (parsed != reference(text)) {
    std::fprintf(stderr, "parse_number disagrees with the reference on %zu bytes\n", size);
    std::abort();
  }
  return 0;
}
