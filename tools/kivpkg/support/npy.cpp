/*
 * Writes and reads the header of .npy files. Reading goes in stages: the magic and version tell
 * where the dict lies, a small strict parser takes it apart, and the type and shape then give the
 * data size that the file must match. `npy_header_size` stops after the first stage, so it needs
 * only the start of a file. Failures come back as sentences for the caller to report.
 */
#include "kivpkg/support/npy.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <cstring>

#include <fmt/format.h>

namespace kivpkg {
namespace {

// The whole header is padded to a multiple of this, so the array's data starts at a 64-byte
// boundary in the file.
constexpr std::size_t kAlignment = 64;

// A tiny reader of the header's dict literal: only what numpy writes there.
class HeaderReader {
 public:
  explicit HeaderReader(std::string_view text) : rest_(text) {}

  // On a mismatch only spaces are consumed, so a caller can try one character and then another.
  bool eat(char c) {
    skip_spaces();
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }
  bool eat_word(std::string_view word) {
    skip_spaces();
    if (!rest_.starts_with(word)) return false;
    rest_.remove_prefix(word.size());
    return true;
  }
  std::optional<std::string> quoted() {
    skip_spaces();
    if (rest_.empty() || (rest_.front() != '\'' && rest_.front() != '"')) return std::nullopt;
    const char quote = rest_.front();
    // Knows no escapes: the text ends at the next quote of the same kind. For 'descr' the closing
    // quote is at 6, so 5 characters are returned and 7 consumed.
    const auto end = rest_.find(quote, 1);
    if (end == std::string_view::npos) return std::nullopt;
    std::string value(rest_.substr(1, end - 1));
    rest_.remove_prefix(end + 1);
    return value;
  }
  std::optional<std::uint64_t> number() {
    skip_spaces();
    std::uint64_t value = 0;
    // from_chars takes no sign for an unsigned type and reports a value past 2^64 - 1 as an error,
    // so neither becomes a dimension.
    const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), value);
    if (error != std::errc()) return std::nullopt;
    rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
    return value;
  }
  bool at_end() {
    skip_spaces();
    return rest_.empty();
  }

 private:
  void skip_spaces() {
    while (!rest_.empty() && (rest_.front() == ' ' || rest_.front() == '\n')) rest_.remove_prefix(1);
  }
  std::string_view rest_;
};

struct Header {
  std::string typestr;
  bool fortran_order = false;
  std::vector<std::uint64_t> shape;
};

// Takes the keys in any order but refuses an unknown one, and wants all three.
std::optional<Header> parse_header(std::string_view text) {
  HeaderReader in(text);
  Header header;
  bool seen_descr = false, seen_order = false, seen_shape = false;
  if (!in.eat('{')) return std::nullopt;
  // Meets the closing brace after a trailing comma, as in "(3,), }"; a dict without that comma
  // ends at the check at the bottom of the loop.
  while (!in.eat('}')) {
    const auto key = in.quoted();
    if (!key || !in.eat(':')) return std::nullopt;
    if (*key == "descr") {
      auto value = in.quoted();
      if (!value) return std::nullopt;
      header.typestr = std::move(*value);
      seen_descr = true;
    } else if (*key == "fortran_order") {
      if (in.eat_word("True")) {
        header.fortran_order = true;
      } else if (!in.eat_word("False")) {
        return std::nullopt;
      }
      seen_order = true;
    } else if (*key == "shape") {
      if (!in.eat('(')) return std::nullopt;
      // "()" leaves the shape empty: an array of no dimensions, which holds one item.
      if (!in.eat(')')) {
        for (;;) {
          const auto dimension = in.number();
          if (!dimension) return std::nullopt;
          header.shape.push_back(*dimension);
          if (in.eat(')')) break;
          if (!in.eat(',')) return std::nullopt;
          if (in.eat(')')) break;  // "(n,)"
        }
      }
      seen_shape = true;
    } else {
      return std::nullopt;
    }
    if (!in.eat(',')) {
      if (!in.eat('}')) return std::nullopt;
      break;
    }
  }
  // Only the padding may follow the dict.
  if (!in.at_end()) return std::nullopt;
  // Without these flags a missing key would pass for its default, such as an empty shape.
  if (!seen_descr || !seen_order || !seen_shape) return std::nullopt;
  return header;
}

}  // namespace

std::string npy_header(std::string_view typestr, std::span<const std::uint64_t> shape) {
  // Each dimension adds "d, ". {2, 3} gives "2, 3, ", cut to "2, 3"; {3} gives "3, ", cut to "3,";
  // an empty shape stays empty and is written "()".
  std::string dimensions;
  for (const std::uint64_t d : shape) dimensions += fmt::format("{}, ", d);
  // A tuple of one is written "(n,)", of several "(a, b)".
  if (shape.size() > 1) dimensions.resize(dimensions.size() - 2);
  if (shape.size() == 1) dimensions.pop_back();
  std::string dict =
      fmt::format("{{'descr': '{}', 'fortran_order': False, 'shape': ({}), }}", typestr, dimensions);
  // Version 1.0 counts the header in 16 bits; a longer one (an array of thousands of
  // dimensions) needs version 2.0's 32.
  const bool wide = kNpyMagic.size() + 2 + 2 + dict.size() + 1 + kAlignment > 0xffff;
  // The test above allows 64 bytes of padding where at most 63 are added, so a length written in
  // two bytes always fits them.
  const std::size_t length_bytes = wide ? 4 : 2;
  const std::size_t unpadded = kNpyMagic.size() + 2 + length_bytes + dict.size() + 1;
  // The outer remainder makes the padding 0 rather than 64 when the header is already aligned. For
  // "<f4" and {3} the dict has 57 characters: 6 + 2 + 2 + 57 + 1 = 68, so 60 spaces follow and the
  // header is 128 bytes long.
  dict.append((kAlignment - unpadded % kAlignment) % kAlignment, ' ');
  dict += '\n';
  std::string header(kNpyMagic);
  header += wide ? '\x02' : '\x01';
  header += '\x00';
  // The length is little-endian and counts padding and newline: 118 in that example, written as
  // 0x76 0x00.
  for (std::size_t i = 0; i < length_bytes; ++i) header += static_cast<char>((dict.size() >> (8 * i)) & 0xff);
  return header + dict;
}

namespace {

// Where the dict of the .npy file that `start` begins lies, and its length.
struct DictPlace {
  std::size_t at = 0;
  std::size_t size = 0;
};

std::expected<DictPlace, std::string> dict_place(std::span<const std::byte> start) {
  // Ten bytes reach to the end of version 1's length field; versions 2 and 3 have a longer one and
  // need twelve, checked below.
  if (start.size() < kNpyMagic.size() + 4 ||
      std::string_view(reinterpret_cast<const char*>(start.data()), kNpyMagic.size()) != kNpyMagic) {
    return std::unexpected("not a .npy file");
  }
  const auto byte = [&](std::size_t at) { return std::to_integer<std::uint32_t>(start[at]); };
  const std::uint32_t major = byte(6);
  if (major == 1) return DictPlace{10, byte(8) | byte(9) << 8};
  if (major == 2 || major == 3) {
    if (start.size() < 12) return std::unexpected("not a .npy file");
    return DictPlace{12, byte(8) | byte(9) << 8 | byte(10) << 16 | std::size_t{byte(11)} << 24};
  }
  return std::unexpected(fmt::format(".npy format version {} is not supported", major));
}

// Bytes of `item` bytes times every dimension of `shape`; none past 2^64 - 1. An empty
// dimension makes the array empty whatever the others are.
std::optional<std::uint64_t> shape_bytes(std::uint64_t item, std::span<const std::uint64_t> shape) {
  // Must come before the loop: it keeps the division from meeting a zero, and an empty array from
  // failing on the size of its other dimensions.
  if (std::ranges::find(shape, 0u) != shape.end()) return 0;
  std::uint64_t bytes = item;
  for (const std::uint64_t d : shape) {
    // Tests before multiplying, since the product would wrap. With 4-byte items and a dimension of
    // 2^62, the quotient is 3 and 4 exceeds it, so there is no size.
    if (bytes > UINT64_MAX / d) return std::nullopt;
    bytes *= d;
  }
  return bytes;
}

}  // namespace

std::expected<std::size_t, std::string> npy_header_size(std::span<const std::byte> start) {
  const auto place = dict_place(start);
  if (!place) return std::unexpected(place.error());
  // Not compared with the length of `start`, so a caller holding only the first 12 bytes learns
  // how many the header takes.
  return place->at + place->size;
}

std::expected<NpyHeader, std::string> read_npy_header(std::span<const std::byte> start) {
  const auto place = dict_place(start);
  if (!place) return std::unexpected(place.error());
  // `dict_place` has checked that `start` reaches `at`, so the subtraction cannot wrap.
  if (place->size > start.size() - place->at) return std::unexpected("the .npy header is cut short");
  const auto header = parse_header(
      std::string_view(reinterpret_cast<const char*>(start.data()) + place->at, place->size));
  if (!header) return std::unexpected("the .npy header is not one numpy writes");
  if (header->fortran_order) return std::unexpected("the array is in Fortran order; C order is needed");
  // Only a leading '>' marks big-endian data; the '|' numpy writes for one-byte types passes.
  if (header->typestr.empty() || header->typestr.front() == '>') {
    return std::unexpected(fmt::format("the array's type {} is not little-endian", header->typestr));
  }
  std::uint64_t item = 0;
  // "<f4" leaves "4". The min keeps substr from throwing on a type of one character.
  const std::string_view size_text = std::string_view(header->typestr).substr(std::min<std::size_t>(2, header->typestr.size()));
  const auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), item);
  // Numbers only: the sizes of strings and objects do not count bytes.
  if (header->typestr.size() < 3 || std::string_view("biufc").find(header->typestr[1]) == std::string_view::npos ||
      error != std::errc() || end != size_text.data() + size_text.size()) {
    return std::unexpected(fmt::format("the array's type {} is not a plain number type", header->typestr));
  }
  // A size past 2^64 - 1 is no error here: `data_size` stays empty and the caller decides.
  const auto data_size = shape_bytes(item, header->shape);
  return NpyHeader{header->typestr, header->shape, place->at + place->size, data_size};
}

std::string npy_data_mismatch(std::optional<std::uint64_t> declared, std::optional<std::uint64_t> held) {
  // No `declared` means a size past 64 bits, more than any file holds. No `held` means the file
  // goes on past the declared size by an unknown amount. Call this only when the two differ.
  if (!declared || (held && *held < *declared)) return "the array's shape holds more bytes than the file";
  if (!held) return fmt::format("the array's shape holds {} bytes, the file more", *declared);
  return fmt::format("the array's shape holds {} bytes, the file {}", *declared, *held);
}

std::expected<NpyArray, std::string> read_npy(std::span<const std::byte> file) {
  auto header = read_npy_header(file);
  if (!header) return std::unexpected(header.error());
  const std::span<const std::byte> data = file.subspan(header->size);
  // An empty `data_size` equals no number, so an overflowing shape also ends here.
  if (header->data_size != data.size()) return std::unexpected(npy_data_mismatch(header->data_size, data.size()));
  // `data` is a view into `file`, which must outlive the array.
  return NpyArray{std::move(header->typestr), std::move(header->shape), data};
}

}  // namespace kivpkg
