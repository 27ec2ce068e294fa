#pragma once

// JSON for the report page and the trace: keys and package texts for RapidJSON's Writer, a
// filter that makes JSON safe to place inside an HTML <script> element, and numbers a page can
// show exactly.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <rapidjson/rapidjson.h>

#include <kiv_package/half_cycles.hpp>

#include "kivpkg/render/json_text.hpp"
#include "kivpkg/support/output_buffer.hpp"

namespace kivpkg {

// Escapes `<`, `>`, `&`, U+2028 and U+2029 as \uXXXX. In JSON these characters can only occur
// inside strings, so the escape keeps the JSON equal while no package text can close the
// script element, open a comment, or end a line for an old script parser.
class ScriptSafeOut {
 public:
  using Ch = char;
  explicit ScriptSafeOut(OutputBuffer& out) : out_(out) {}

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
        out_.append(byte == 0xA8 ? "\\u2028" : "\\u2029");
        return;
      }
      out_.Put('\xE2');
      out_.Put('\x80');
    }
    switch (c) {
      case '<': out_.append("\\u003c"); break;
      case '>': out_.append("\\u003e"); break;
      case '&': out_.append("\\u0026"); break;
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
  OutputBuffer& out_;
  int held_ = 0;  // bytes of a possible U+2028/2029 held back
};

template <typename Writer>
void json_key(Writer& w, std::string_view name) {
  w.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
}

// A package text as a JSON string; bytes that are not UTF-8 (only a hand-made Application holds
// them) become U+FFFD, as in every other JSON kivpkg writes.
template <typename Writer>
void json_text(Writer& w, std::string_view value) {
  std::string scratch;
  const std::string_view safe = json_safe_text(value, scratch);
  w.String(safe.data(), static_cast<rapidjson::SizeType>(safe.size()));
}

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

// A median exact to the half: a number while the page's numbers hold it exactly (a half needs
// one bit below the point, so below 2^52), else a decimal string such as "9007199254740993.5".
template <typename Writer>
void exact_number(Writer& writer, kiv_package::HalfCycles value) {
  constexpr std::uint64_t kHalvesExactInJavaScript = std::uint64_t{1} << 52;
  if (!value.half) return exact_number(writer, value.whole);
  const std::string text = kiv_package::decimal_text(value);
  if (value.whole < kHalvesExactInJavaScript) {
    writer.RawValue(text.data(), text.size(), rapidjson::kNumberType);
  } else {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  }
}

}  // namespace kivpkg
