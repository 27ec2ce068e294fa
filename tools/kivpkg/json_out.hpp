#pragma once

// Output streams for RapidJSON's Writer: buffered writes to a std::ostream, and a filter that
// makes JSON safe to place inside an HTML <script> element.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

#include <rapidjson/rapidjson.h>

namespace kivpkg {

// Collects characters in a fixed buffer and hands them to `out` a block at a time; the Writer
// puts one character per call, far too many for the stream's own put.
class BufferedOut {
 public:
  using Ch = char;
  explicit BufferedOut(std::ostream& out) : out_(out) {}
  BufferedOut(const BufferedOut&) = delete;
  BufferedOut& operator=(const BufferedOut&) = delete;
  ~BufferedOut() { Flush(); }

  void Put(char c) {
    if (used_ == buffer_.size()) Flush();
    buffer_[used_++] = c;
  }
  void Write(std::string_view text) {
    for (char c : text) Put(c);
  }
  void Flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(used_));
    used_ = 0;
  }

 private:
  std::ostream& out_;
  std::array<char, 1 << 16> buffer_;
  std::size_t used_ = 0;
};

// Escapes `<`, `>`, `&`, U+2028 and U+2029 as \uXXXX. In JSON these characters can only occur
// inside strings, so the escape keeps the JSON equal while no package text can close the
// script element, open a comment, or end a line for an old script parser.
class ScriptSafeOut {
 public:
  using Ch = char;
  explicit ScriptSafeOut(BufferedOut& out) : out_(out) {}

  void Put(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9: hold back a lead that may start one.
    if (held_ == 1) {
      if (byte == 0x80) {
        held_ = 2;
        return;
      }
      release();
    } else if (held_ == 2) {
      held_ = 0;
      if (byte == 0xA8 || byte == 0xA9) {
        out_.Write(byte == 0xA8 ? "\\u2028" : "\\u2029");
        return;
      }
      out_.Put('\xE2');
      out_.Put('\x80');
    }
    switch (c) {
      case '<': out_.Write("\\u003c"); break;
      case '>': out_.Write("\\u003e"); break;
      case '&': out_.Write("\\u0026"); break;
      case '\xE2': held_ = 1; break;
      default: out_.Put(c);
    }
  }
  void Flush() {
    release();
    out_.Flush();
  }

 private:
  void release() {
    if (held_ >= 1) out_.Put('\xE2');
    if (held_ == 2) out_.Put('\x80');
    held_ = 0;
  }
  BufferedOut& out_;
  int held_ = 0;  // bytes of a possible U+2028/2029 held back
};

// JavaScript numbers are exact only up to 2^53; larger figures go out as decimal strings so the
// page shows them exactly.
template <typename Writer>
void exact_number(Writer& writer, std::uint64_t value) {
  constexpr std::uint64_t kExactInJavaScript = std::uint64_t{1} << 53;
  if (value <= kExactInJavaScript) {
    writer.Uint64(value);
  } else {
    const std::string text = std::to_string(value);
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  }
}

}  // namespace kivpkg
