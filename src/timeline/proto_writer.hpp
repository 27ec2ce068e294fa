#pragma once

// The protobuf wire format, as much as a trace needs: varints and length-delimited fields.
// A message is built in its own buffer and then placed in its parent with its length, so
// nesting costs a copy of the inner bytes, which for a trace's small messages is cheap.

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv_package::detail {

class ProtoWriter {
 public:
  enum WireType : std::uint8_t { kVarint = 0, kLengthDelimited = 2 };

  void varint(std::uint64_t value) {
    // Gathered first: one append costs less than a capacity check per byte.
    char out[10];
    std::size_t n = 0;
    while (value >= 0x80) {
      out[n++] = static_cast<char>(value | 0x80);
      value >>= 7;
    }
    out[n++] = static_cast<char>(value);
    bytes_.append(out, n);
  }
  void tag(std::uint32_t field, WireType type) { varint(std::uint64_t{field} << 3 | type); }
  void uint_field(std::uint32_t field, std::uint64_t value) {
    tag(field, kVarint);
    varint(value);
  }
  void bytes_field(std::uint32_t field, std::string_view bytes) {
    tag(field, kLengthDelimited);
    varint(bytes.size());
    bytes_.append(bytes);
  }
  void message_field(std::uint32_t field, const ProtoWriter& message) { bytes_field(field, message.bytes()); }
  // Fields already encoded, as a message's next fields.
  void append_raw(std::string_view fields) { bytes_.append(fields); }

  [[nodiscard]] std::string_view bytes() const { return bytes_; }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  void clear() { bytes_.clear(); }

 private:
  std::string bytes_;
};

}  // namespace kiv_package::detail
