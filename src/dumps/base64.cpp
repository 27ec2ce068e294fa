/*
 * Converts between bytes and padded base64 through two tables built from one alphabet at compile
 * time. Encoding fills a buffer the caller provides, four characters for each started group of
 * three bytes, with no NUL. Decoding allocates its result and stops at the first character it
 * refuses.
 */
#include "kiv_package/base64.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace kiv_package {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both characters of every 12 bits at once: segments run to gigabytes, and one look-up per
// character was most of the encoding's time.
constexpr auto kPairs = [] {
  std::array<char, 2 * 4096> pairs{};
  for (std::size_t i = 0; i < 4096; ++i) {
    // Entry 65, for example, splits into 1 and 1 and holds "BB".
    pairs[2 * i] = kAlphabet[i >> 6];
    pairs[2 * i + 1] = kAlphabet[i & 63];
  }
  return pairs;
}();

// '=' maps to -1 like any other character outside the alphabet, so padding before the end is
// refused.
constexpr auto kValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}();

}  // namespace

void encode_base64(std::span<const std::byte> bytes, char* out) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, in += 3, out += 4) {
    const std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, &kPairs[2 * (group >> 12)], 2);
    std::memcpy(out + 2, &kPairs[2 * (group & 0xfff)], 2);
  }
  if (left > 0) {
    // A lone byte 0xff makes the group 0xff0000, whose top two sextets are 63 and 48, giving
    // "/w==".
    const std::uint32_t group = std::uint32_t{in[0]} << 16 | (left == 2 ? std::uint32_t{in[1]} << 8 : 0);
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[group >> 12 & 63];
    out[2] = left == 2 ? kAlphabet[group >> 6 & 63] : '=';
    out[3] = '=';
  }
}

std::expected<std::vector<std::byte>, Base64Error> decode_base64(std::string_view text) {
  // A bad length is reported at the position just past the end. Passing this check also means a
  // non-empty text has a second-last character to look at.
  if (text.size() % 4 != 0) return std::unexpected(Base64Error{text.size()});
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::byte> out(text.size() / 4 * 3 - padding);
  std::byte* next = out.data();
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const std::size_t digits = i + 4 == text.size() ? 4 - padding : 4;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // Padding counts as zero bits, so "TQ==" makes the group 0x4d0000 and, having two digits,
      // yields the single byte 0x4d.
      const std::int8_t value = k < digits ? kValues[static_cast<unsigned char>(text[i + k])] : 0;
      if (value < 0) return std::unexpected(Base64Error{i + k});
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    *next++ = static_cast<std::byte>(group >> 16);
    if (digits > 2) *next++ = static_cast<std::byte>(group >> 8 & 0xff);
    if (digits > 3) *next++ = static_cast<std::byte>(group & 0xff);
  }
  return out;
}

}  // namespace kiv_package
