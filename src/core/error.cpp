/*
 * Turns the causes of a failed package operation into text. PackageError holds one cause in a
 * variant, and debug() and message() each visit it, the first for a structured rendering with
 * quoted strings, the second for a readable sentence. message_after_path() and detail() drop the
 * leading words of some causes and otherwise fall back to message(). Quoted strings go through
 * quote_debug(), which accepts any bytes and yields printable text.
 */
#include "kiv_package/error.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <kj/exception.h>

#include "kiv_package/utf8.hpp"

namespace kiv_package {

namespace {

// The switch has no default, so a value outside the enumeration falls through to "Unknown".
const char* capnp_kind_name(CapnpErrorKind kind) {
  switch (kind) {
    case CapnpErrorKind::Failed: return "Failed";
    case CapnpErrorKind::Overloaded: return "Overloaded";
    case CapnpErrorKind::Disconnected: return "Disconnected";
    case CapnpErrorKind::Unimplemented: return "Unimplemented";
  }
  return "Unknown";
}

CapnpErrorKind kind_of(kj::Exception::Type type) {
  switch (type) {
    case kj::Exception::Type::FAILED: return CapnpErrorKind::Failed;
    case kj::Exception::Type::OVERLOADED: return CapnpErrorKind::Overloaded;
    case kj::Exception::Type::DISCONNECTED: return CapnpErrorKind::Disconnected;
    case kj::Exception::Type::UNIMPLEMENTED: return CapnpErrorKind::Unimplemented;
  }
  // A type not listed above counts as a plain failure, so a kj exception still yields a usable
  // kind.
  return CapnpErrorKind::Failed;
}

// Characters a debug rendering must not show raw: controls, format characters, the line and
// paragraph separators, private use and noncharacters. Everything else that is valid is shown.
bool printable(char32_t c) {
  struct Range { char32_t first, last; };
  // Must stay sorted and free of overlaps, because the loop stops at the first range that begins
  // above c. For 0xe9 it passes the first three ranges and returns true at 0x0600.
  static constexpr Range kHidden[] = {
      {0x0000, 0x001f}, {0x007f, 0x009f}, {0x00ad, 0x00ad}, {0x0600, 0x0605}, {0x061c, 0x061c},
      {0x06dd, 0x06dd}, {0x070f, 0x070f}, {0x180e, 0x180e}, {0x200b, 0x200f}, {0x2028, 0x202e},
      {0x2060, 0x206f}, {0xd800, 0xf8ff}, {0xfdd0, 0xfdef}, {0xfeff, 0xfeff}, {0xfff9, 0xfffb},
      {0x110bd, 0x110bd}, {0x1d173, 0x1d17a}, {0xe0001, 0xe007f}, {0xf0000, 0x10ffff},
  };
  // The mask ignores the lowest bit and the plane: 0x1ffff & 0xfffe is 0xfffe, so it is hidden.
  if ((c & 0xfffe) == 0xfffe) return false;  // U+xFFFE and U+xFFFF of every plane
  for (const Range& r : kHidden) {
    if (c < r.first) return true;
    if (c <= r.last) return false;
  }
  return true;
}

void append_hex_escape(std::string& out, char32_t c) {
  // Large enough for any 32-bit value: eight hex digits, four characters around them and the NUL
  // take 13 bytes.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out += buffer;
}

// Decodes one UTF-8 character at `i` of valid text; returns its code point and advances `i`.
char32_t next_char(std::string_view text, std::size_t& i) {
  // The text must already be checked: neither the lead byte nor the bytes after it are tested
  // here. For c3 a9 the width is 2, the lead gives 3, and (3 << 6) | 0x29 is 0xe9.
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t width = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  char32_t c = width == 1 ? lead : width == 2 ? (lead & 0x1f) : width == 3 ? (lead & 0x0f) : (lead & 0x07);
  for (std::size_t k = 1; k < width; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
  i += width;
  return c;
}

}  // namespace

std::string quote_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Most texts are printable ASCII with nothing to escape: copied whole, not char by char.
  const auto plain = [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; };
  if (std::ranges::all_of(text, plain)) {
    out += text;
    out += '"';
    return out;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    auto valid = check_utf8(text.substr(i));
    // valid_up_to counts from i, not from the start of the text, hence the sum in the next line.
    // It may be 0, and then the inner loop does not run.
    const std::size_t good = valid ? text.size() - i : valid.error().valid_up_to;
    const std::size_t stop = i + good;
    while (i < stop) {
      const std::size_t at = i;
      const char32_t c = next_char(text, i);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case U'\0': out += "\\0"; break;
        default:
          if (printable(c)) {
            // Copies the source bytes of the character, so nothing has to be encoded again.
            out.append(text.substr(at, i - at));
          } else {
            append_hex_escape(out, c);
          }
      }
    }
    // Reached with i at the end when the rest was valid; without this check a replacement
    // character would be added after good text.
    if (i == text.size()) break;
    // A byte that is not part of valid UTF-8 (only possible for text built outside the reader):
    // shown as the replacement character rather than passed through raw.
    append_hex_escape(out, 0xfffd);
    // Skips a single byte even if the bad sequence is longer, so a cut-off e2 82 gives two
    // replacement characters. It also guarantees progress when the valid prefix is empty.
    ++i;
  }
  out += '"';
  return out;
}

// strerrorname_np is a GNU extension that returns null for a number it does not know; building a
// std::string from that null would be undefined.
std::string errno_name(int code) {
  const char* name = strerrorname_np(code);
  return name ? name : "Other";
}

// The value is looked up as an errno number whatever the error's category is.
std::string debug_os_error(const std::error_code& error) {
  return "Os { code: " + std::to_string(error.value()) + ", kind: " + errno_name(error.value()) +
         ", message: " + quote_debug(error.message()) + " }";
}

PackageError PackageError::from(const kj::Exception& e) {
  // By length, not up to the first NUL: the reader's descriptions quote the bytes it rejected,
  // and a text without its NUL terminator gets a NUL quoted in the middle of its description.
  const kj::StringPtr description = e.getDescription();
  return CapnpError{kind_of(e.getType()), std::string(description.begin(), description.size())};
}

std::string_view PackageError::kind_name(Kind kind) {
  switch (kind) {
    case Kind::Capnp: return "Capnp";
    case Kind::Io: return "Io";
    case Kind::Utf8: return "Utf8";
    case Kind::SchemaEnum: return "SchemaEnum";
    case Kind::Invalid: return "Invalid";
    case Kind::Argument: return "Argument";
  }
  return "Invalid";
}

// std::visit needs an overload for each alternative of cause_, so a new cause must be added here
// and in message().
std::string PackageError::debug() const {
  struct Render {
    std::string operator()(const CapnpError& e) const {
      return "Capnp(Exception { kind: " + std::string(capnp_kind_name(e.kind)) +
             ", description: " + quote_debug(e.description) + " })";
    }
    std::string operator()(const IoError& e) const { return "Io(" + debug_os_error(e.code) + ")"; }
    std::string operator()(const Utf8Error& e) const {
      return "Utf8(Utf8Error { valid_up_to: " + std::to_string(e.valid_up_to) + ", error_len: " +
             (e.error_len ? "Some(" + std::to_string(*e.error_len) + ")" : std::string("None")) +
             " })";
    }
    std::string operator()(const NotInSchema& e) const {
      return "SchemaEnum(NotInSchema(" + std::to_string(e.value) + "))";
    }
    std::string operator()(const InvalidPackage& e) const {
      return "Invalid(" + quote_debug(e.message) + ")";
    }
    std::string operator()(const InvalidArgument& e) const {
      return "Argument(" + quote_debug(e.message) + ")";
    }
  };
  return std::visit(Render{}, cause_);
}

std::string PackageError::message() const {
  struct Render {
    std::string operator()(const CapnpError& e) const {
      return "malformed package message: " + e.description;
    }
    std::string operator()(const IoError& e) const {
      return "input/output error: " + e.code.message();
    }
    // An empty error_len means the text stopped in the middle of a character. With error_len 1 and
    // valid_up_to 5 the sentence ends "invalid sequence of 1 byte(s) after 5 valid byte(s)".
    std::string operator()(const Utf8Error& e) const {
      return "text is not valid UTF-8: " +
             (e.error_len ? "invalid sequence of " + std::to_string(*e.error_len) + " byte(s)"
                          : std::string("text ends inside a character")) +
             " after " + std::to_string(e.valid_up_to) + " valid byte(s)";
    }
    std::string operator()(const NotInSchema& e) const {
      return "enumeration value " + std::to_string(e.value) + " is not defined by the schema";
    }
    std::string operator()(const InvalidPackage& e) const {
      return "invalid package: " + e.message;
    }
    std::string operator()(const InvalidArgument& e) const { return e.message; }
  };
  return std::visit(Render{}, cause_);
}

// For callers that print the path themselves: an I/O error gives only the system's text, without
// "input/output error: ".
std::string PackageError::message_after_path() const {
  if (const auto* io = std::get_if<IoError>(&cause_)) return io->code.message();
  return message();
}

// Drops the prefix of invalid-package and I/O errors. Cap'n Proto, UTF-8 and schema errors keep
// their full sentence.
std::string PackageError::detail() const {
  if (const auto* invalid = std::get_if<InvalidPackage>(&cause_)) return invalid->message;
  if (const auto* argument = std::get_if<InvalidArgument>(&cause_)) return argument->message;
  if (const auto* io = std::get_if<IoError>(&cause_)) return io->code.message();
  return message();
}

std::ostream& operator<<(std::ostream& out, const PackageError& error) {
  return out << error.debug();
}

}  // namespace kiv_package
