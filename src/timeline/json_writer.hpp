#pragma once

// JSON written as kivpkg has always written it (RapidJSON's Writer): no spaces, strings with
// `"`, `\` and control characters escaped (\b \t \n \f \r, else \u00XX in capitals), all else
// as given, doubles in RapidJSON's digits. Texts must be UTF-8 already.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/double_text.hpp"
#include "timeline/trace_output.hpp"

namespace kiv_package::detail {

class JsonWriter {
 public:
  explicit JsonWriter(TraceOutput& out) : out_(out) {}

  void start_object() { open('{'); }
  void end_object() { close('}'); }
  void start_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name) {
    value_prefix();
    string_body(name);
    out_.put(':');
    after_key_ = true;
  }
  void string(std::string_view text) {
    value_prefix();
    string_body(text);
  }
  void uint(std::uint64_t value) {
    value_prefix();
    char digits[20];
    out_.append({digits, std::to_chars(digits, digits + sizeof digits, value).ptr});
  }
  void boolean(bool value) {
    value_prefix();
    out_.append(value ? "true" : "false");
  }
  void null() {
    value_prefix();
    out_.append("null");
  }
  void number(double value) {
    value_prefix();
    scratch_.clear();
    append_json_double(scratch_, value);
    out_.append(scratch_);
  }
  TraceOutput& output() { return out_; }

 private:
  void value_prefix() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) out_.put(',');
      first_.back() = false;
    }
  }
  void open(char c) {
    value_prefix();
    out_.put(c);
    first_.push_back(true);
  }
  void close(char c) {
    first_.pop_back();
    out_.put(c);
  }
  void string_body(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out_.put('"');
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(text.substr(plain, i - plain));
      plain = i + 1;
      out_.put('\\');
      switch (c) {
        case '"': out_.put('"'); break;
        case '\\': out_.put('\\'); break;
        case '\b': out_.put('b'); break;
        case '\t': out_.put('t'); break;
        case '\n': out_.put('n'); break;
        case '\f': out_.put('f'); break;
        case '\r': out_.put('r'); break;
        default:
          out_.append("u00");
          out_.put(kHex[c >> 4]);
          out_.put(kHex[c & 0xF]);
      }
    }
    out_.append(text.substr(plain));
    out_.put('"');
  }

  TraceOutput& out_;
  std::vector<bool> first_;  // per open object or array: no member written yet
  bool after_key_ = false;
  std::string scratch_;
};

}  // namespace kiv_package::detail
