#include "kiv_package/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kiv_package {

namespace {

bool in(std::uint8_t byte, std::uint8_t low, std::uint8_t high) { return byte >= low && byte <= high; }

template <typename Word>
Word load(const std::uint8_t* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Whether a text of at most 16 bytes is all ASCII, from at most two loads that may overlap:
// most package texts are short names, and a byte-by-byte walk costs more than the copy.
bool short_ascii(const std::uint8_t* bytes, std::size_t size) {
  if (size >= 8) return ((load<std::uint64_t>(bytes) | load<std::uint64_t>(bytes + size - 8)) &
                         0x8080808080808080ull) == 0;
  if (size >= 4) return ((load<std::uint32_t>(bytes) | load<std::uint32_t>(bytes + size - 4)) &
                         0x80808080u) == 0;
  if (size == 0) return true;
  return ((bytes[0] | bytes[size / 2] | bytes[size - 1]) & 0x80) == 0;
}

}  // namespace

std::expected<void, Utf8Error> check_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  if (size <= 16 && short_ascii(bytes, size)) return {};
  std::size_t i = 0;
  while (i < size) {
    // Most texts are ASCII names: skip them eight bytes at a time.
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= size) break;
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Width of the sequence and the range its second byte must fall in; the narrower ranges
    // refuse overlong forms, surrogates and code points past U+10FFFF.
    std::size_t width = 0;
    std::uint8_t low = 0x80, high = 0xbf;
    if (in(lead, 0xc2, 0xdf)) {
      width = 2;
    } else if (lead == 0xe0) {
      width = 3, low = 0xa0;
    } else if (in(lead, 0xe1, 0xec) || in(lead, 0xee, 0xef)) {
      width = 3;
    } else if (lead == 0xed) {
      width = 3, high = 0x9f;
    } else if (lead == 0xf0) {
      width = 4, low = 0x90;
    } else if (in(lead, 0xf1, 0xf3)) {
      width = 4;
    } else if (lead == 0xf4) {
      width = 4, high = 0x8f;
    } else {
      return std::unexpected(Utf8Error{i, 1});
    }
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= size) return std::unexpected(Utf8Error{i, std::nullopt});
      const bool ok = k == 1 ? in(bytes[i + k], low, high) : in(bytes[i + k], 0x80, 0xbf);
      if (!ok) return std::unexpected(Utf8Error{i, static_cast<std::uint8_t>(k)});
    }
    i += width;
  }
  return {};
}

std::string_view replace_invalid_utf8(std::string_view text, std::string& scratch) {
  auto checked = check_utf8(text);
  if (checked) return text;
  scratch.clear();
  while (!checked) {
    const auto& error = checked.error();
    scratch.append(text.substr(0, error.valid_up_to));
    scratch.append("\xef\xbf\xbd");
    if (!error.error_len) return scratch;  // the text ended inside a character
    text.remove_prefix(error.valid_up_to + *error.error_len);
    checked = check_utf8(text);
  }
  scratch.append(text);
  return scratch;
}

}  // namespace kiv_package
