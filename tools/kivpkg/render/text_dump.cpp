// The text back end of the record walk: one field per line, nested records indented, addresses
// in hex, texts quoted and escaped as the library's debug rendering quotes them.

#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <kiv_package/error.hpp>
#include <kiv_package/sha256.hpp>

#include "kivpkg/render/dump.hpp"
#include "kivpkg/support/output_buffer.hpp"
#include "kivpkg/render/record_printer.hpp"
#include "kivpkg/render/segment_bytes.hpp"

namespace kivpkg {
namespace {

using kiv_package::FieldFormat;

// Receives the calls of print_fields and writes them out at once. depth_ sets the indentation and
// indices_ numbers the elements of nested lists, so each begin call needs its matching end.
class TextPrinter {
 public:
  TextPrinter(OutputBuffer& out, bool with_data) : out_(out), with_data_(with_data) {}

  // A key names the record; without one, it is the next element of the innermost open list and
  // takes its number. With neither, no line is printed, yet the depth still rises because
  // end_record lowers it regardless. In a list at depth 0, "[0]:" is indented by two spaces and
  // its fields by four.
  void begin_record(std::string_view key) {
    if (!key.empty()) {
      line_start(key);
    } else if (!indices_.empty()) {
      indent();
      out_.append(fmt::format("[{}]", indices_.back()++));
    }
    if (!key.empty() || !indices_.empty()) out_.append(":\n");
    ++depth_;
  }
  void end_record() { --depth_; }

  void begin_list(std::string_view key, std::size_t size) {
    line_start(key);
    out_.append(size == 0 ? std::string_view(": []\n") : std::string_view(":\n"));
    // Pushed for an empty list too, since end_list pops without looking. Popping makes the outer
    // list's count current again.
    indices_.push_back(0);
    ++depth_;
  }
  void end_list() {
    indices_.pop_back();
    --depth_;
  }

  void number(std::string_view key, std::uint64_t value, FieldFormat format) {
    line_start(key);
    out_.append(": ");
    append_number(value, format);
    out_.Put('\n');
  }

  void numbers(std::string_view key, const std::vector<std::uint32_t>& values,
               FieldFormat format) {
    line_start(key);
    out_.append(": [");
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) out_.append(", ");
      append_number(values[i], format);
    }
    out_.append("]\n");
  }

  void text(std::string_view key, std::string_view value) {
    line_start(key);
    out_.append(": ");
    out_.append(kiv_package::quote_debug(value));
    out_.Put('\n');
  }

  void enumeration(std::string_view key, std::string_view name, std::uint64_t value) {
    line_start(key);
    out_.append(": ");
    if (name.empty()) {
      append_number(value, FieldFormat::Decimal);  // not a member; a read never yields one
    } else {
      out_.append(name);
    }
    out_.Put('\n');
  }

  void bytes(std::string_view key, const kiv_package::SharedBytes& bytes) {
    line_start(key);
    // Size and hash are printed with or without the data, so dumps lacking the bytes can still be
    // compared.
    out_.append(fmt::format(": {} bytes, sha256 {}\n", bytes.size(), kiv_package::sha256_hex(bytes.span())));
    if (with_data_) {
      // A second line under the same key with "_base64" added; the encoding is streamed, not built
      // up as one string.
      line_start(key);
      out_.append("_base64: ");
      append_base64(out_, bytes.span());
      out_.Put('\n');
    }
  }

 private:
  void indent() {
    for (int i = 0; i < depth_; ++i) out_.append("  ");
  }
  void line_start(std::string_view key) {
    indent();
    out_.append(key);
  }
  void append_number(std::uint64_t value, FieldFormat format) {
    if (format == FieldFormat::Hex) {
      // The longest 64-bit value takes 18 characters, "0x" and 16 digits. No terminator is
      // written, so the length comes from the returned end.
      char digits[20];
      const auto end = fmt::format_to(digits, "{:#x}", value);
      out_.append({digits, static_cast<std::size_t>(end - digits)});
    } else {
      // The digits live inside this object, so it must outlast the append.
      const fmt::format_int digits(value);
      out_.append({digits.data(), digits.size()});
    }
  }

  // Held by reference: the buffer must outlive the printer.
  OutputBuffer& out_;
  bool with_data_;
  int depth_ = 0;
  std::vector<std::size_t> indices_;  // next element number of each open list
};

}  // namespace

std::error_code write_text_dump(const kiv_package::Application& app, std::ostream& out, bool with_data) {
  OutputBuffer buffer(out);
  TextPrinter printer(buffer, with_data);
  print_fields(printer, app);
  // Flushed before the error is read, so a failure in writing the last buffered bytes is reported
  // too.
  buffer.Flush();
  return buffer.error();
}

}  // namespace kivpkg
