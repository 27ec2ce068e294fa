#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>

#include "kiv_package/export.hpp"

// Declared only: a user of this header needs no Cap'n Proto headers to build.
namespace kj {
class Exception;
}

namespace kiv_package {

// The kinds of failure Cap'n Proto reports (its kj::Exception::Type, member for member).
enum class CapnpErrorKind : std::uint8_t { Failed, Overloaded, Disconnected, Unimplemented };

// The message reader's failure, as Cap'n Proto reported it.
struct CapnpError {
  CapnpErrorKind kind = CapnpErrorKind::Failed;
  std::string description;
  friend bool operator==(const CapnpError&, const CapnpError&) = default;
};

// A text that is not UTF-8: `valid_up_to` bytes were fine, then came an invalid sequence of
// `error_len` bytes, or (no `error_len`) the text ended inside a character.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::uint8_t> error_len;
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// An enumerant number the schema does not define, exactly as read.
struct NotInSchema {
  std::uint16_t value = 0;
  friend bool operator==(const NotInSchema&, const NotInSchema&) = default;
};

// The library's own finding: the package reads but is not acceptable.
struct InvalidPackage {
  std::string message;
  friend bool operator==(const InvalidPackage&, const InvalidPackage&) = default;
};

// An operating-system error, and the path it concerns when there is one.
struct IoError {
  std::error_code code;
  std::string path;  // empty for a stream or descriptor without a name
  friend bool operator==(const IoError&, const IoError&) = default;
};

// A fault in what the caller passed beside the package (a host tensor, a profile buffer, tile
// memory, a load base, a clock, a name): the package itself may be fine. Reading a package never
// raises it.
struct InvalidArgument {
  std::string message;
  friend bool operator==(const InvalidArgument&, const InvalidArgument&) = default;
};

// The one error type of the library. Lower-level errors convert in implicitly and unchanged.
class KIV_PACKAGE_API PackageError {
 public:
  enum class Kind { Capnp, Io, Utf8, SchemaEnum, Invalid, Argument };
  using Cause =
      std::variant<CapnpError, IoError, Utf8Error, NotInSchema, InvalidPackage, InvalidArgument>;
  // kind() is the cause's index in the variant: the two lists keep one order.
  static_assert(std::variant_size_v<Cause> == 6 &&
                std::is_same_v<std::variant_alternative_t<std::size_t(Kind::Capnp), Cause>, CapnpError> &&
                std::is_same_v<std::variant_alternative_t<std::size_t(Kind::Io), Cause>, IoError> &&
                std::is_same_v<std::variant_alternative_t<std::size_t(Kind::Utf8), Cause>, Utf8Error> &&
                std::is_same_v<std::variant_alternative_t<std::size_t(Kind::SchemaEnum), Cause>, NotInSchema> &&
                std::is_same_v<std::variant_alternative_t<std::size_t(Kind::Invalid), Cause>, InvalidPackage> &&
                std::is_same_v<std::variant_alternative_t<std::size_t(Kind::Argument), Cause>, InvalidArgument>);

  PackageError(CapnpError e) : cause_(std::move(e)) {}
  PackageError(std::error_code e) : cause_(IoError{e, {}}) {}
  PackageError(IoError e) : cause_(std::move(e)) {}
  PackageError(Utf8Error e) : cause_(e) {}
  PackageError(NotInSchema e) : cause_(e) {}
  PackageError(InvalidPackage e) : cause_(std::move(e)) {}
  PackageError(InvalidArgument e) : cause_(std::move(e)) {}
  // From a reader exception caught at the decoding boundary: kind and description kept.
  static PackageError from(const kj::Exception& e);
  static PackageError invalid(std::string message) { return InvalidPackage{std::move(message)}; }
  static PackageError argument(std::string message) { return InvalidArgument{std::move(message)}; }
  static PackageError io(std::error_code code, std::string path) {
    return IoError{code, std::move(path)};
  }

  Kind kind() const { return static_cast<Kind>(cause_.index()); }
  // The kind's name as the debug rendering starts with it: "Capnp", "Io", "Utf8", "SchemaEnum",
  // "Invalid" or "Argument".
  static std::string_view kind_name(Kind kind);
  const Cause& cause() const { return cause_; }
  // The sentence of an `Invalid` or `Argument` error without any prefix, the system's own
  // sentence of an `Io` error ("No such file or directory"), else `message()`: what follows the
  // name of an input beside the package (a tensor, a profile buffer), where "invalid package"
  // would mislead.
  std::string detail() const;
  // The operating-system error of an `Io` error, else none.
  const IoError* io_error() const { return std::get_if<IoError>(&cause_); }

  // Variant name and payload, e.g. Invalid("incompatible package header"). An `Io` error's
  // rendering is the system error's alone, without its path.
  [[nodiscard]] std::string debug() const;
  // A sentence for people, e.g. "invalid package: incompatible package header"; an `Argument`
  // error's sentence says what is wrong with the argument and nothing of the package.
  [[nodiscard]] std::string message() const;
  // The sentence for a line that names the file first ("kivpkg: PATH: SENTENCE"): `message()`,
  // but an `Io` error's is the system's own ("No such file or directory"), the path having said
  // which input failed.
  [[nodiscard]] std::string message_after_path() const;

  friend bool operator==(const PackageError&, const PackageError&) = default;

 private:
  Cause cause_;
};

// Writes the debug rendering.
KIV_PACKAGE_API std::ostream& operator<<(std::ostream& out, const PackageError& error);

// Quotes `text` as the debug rendering of an `Invalid` message does: quotes, backslashes and
// control characters escaped, printable characters (non-ASCII ones too) unchanged.
[[nodiscard]] KIV_PACKAGE_API std::string quote_debug(std::string_view text);

// The symbolic errno name ("ENOENT"), or "Other" when the code has none.
[[nodiscard]] KIV_PACKAGE_API std::string errno_name(int code);

// An operating-system error with its code, kind and description:
// Os { code: 2, kind: ENOENT, message: "No such file or directory" }.
[[nodiscard]] KIV_PACKAGE_API std::string debug_os_error(const std::error_code& error);

}  // namespace kiv_package
