#pragma once

// Error texts built from a pattern and values, shared by validation and the operations.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "kiv_package/error.hpp"

namespace kiv_package::detail {

// One value for a message placeholder: a number, or a name inserted unchanged.
class MessageArg {
 public:
  MessageArg(std::uint64_t number) : value_(number) {}
  MessageArg(std::uint32_t number) : value_(std::uint64_t{number}) {}
  MessageArg(std::string_view text) : value_(text) {}
  const std::variant<std::uint64_t, std::string_view>& value() const { return value_; }

 private:
  std::variant<std::uint64_t, std::string_view> value_;
};

// An `Invalid` error whose text is `pattern` with each `{}` replaced by the next value in
// decimal (or unchanged, for a name), each `{:x}` by the next number in lowercase hex without
// prefix or leading zeros and each `{:,}` by the next number in decimal with thousands commas.
// Only the pattern is scanned, so braces inside a name stay as they are.
PackageError invalid(std::string_view pattern, std::initializer_list<MessageArg> args = {});
// The same text as an `Argument` error: a fault in what the caller passed, not in the package.
PackageError argument(std::string_view pattern, std::initializer_list<MessageArg> args = {});
// The same text on its own.
std::string format_text(std::string_view pattern, std::initializer_list<MessageArg> args = {});

}  // namespace kiv_package::detail
