#pragma once

// The member keys of each record's dump, made at compile time from its field descriptions: a
// field's name, or for a bytes field the three names of its parts. The writer writes them and
// the reader matches them, so the two cannot disagree; each lies in static storage, at one
// address per key (dump_json.hpp promises the doors that).

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kiv_package/fields.hpp"

namespace kiv_package::detail {

template <typename Record>
using FieldTuple = std::remove_const_t<decltype(RecordFields<Record>::fields)>;

template <typename Record>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<FieldTuple<Record>>;

template <typename Record, std::size_t I>
using FieldType = typename std::tuple_element_t<I, FieldTuple<Record>>::value_type;

template <typename Record, std::size_t I>
inline constexpr bool kIsBytes = std::is_same_v<FieldType<Record, I>, SharedBytes>;

// A bytes field `NAME` is dumped as NAME_size, NAME_sha256 and NAME_base64.
template <typename Record, std::size_t I>
struct BytesKeys {
  static constexpr std::string_view field = std::get<I>(RecordFields<Record>::fields).name;
  static constexpr std::size_t n = field.size();
  static constexpr auto text = [] {
    std::array<char, 3 * n + 19> out{};
    std::size_t at = 0;
    for (const std::string_view suffix : {"_size", "_sha256", "_base64"}) {
      for (const char c : field) out[at++] = c;
      for (const char c : suffix) out[at++] = c;
    }
    return out;
  }();
  static constexpr std::string_view size{text.data(), n + 5};
  static constexpr std::string_view sha256{text.data() + n + 5, n + 7};
  static constexpr std::string_view base64{text.data() + 2 * n + 12, n + 7};
};

// Which of a field's values a key stands for.
enum class KeyPart : unsigned char { Whole, Size, Sha256, Base64 };

struct MemberKey {
  std::string_view name;
  std::size_t field = 0;
  KeyPart part = KeyPart::Whole;
};

template <typename Record, std::size_t... I>
constexpr auto make_member_keys(std::index_sequence<I...>) {
  constexpr std::size_t count = ((kIsBytes<Record, I> ? 3 : 1) + ... + 0);
  std::array<MemberKey, count> keys{};
  std::size_t at = 0;
  const auto add = [&]<std::size_t J>() {
    if constexpr (kIsBytes<Record, J>) {
      keys[at++] = {BytesKeys<Record, J>::size, J, KeyPart::Size};
      keys[at++] = {BytesKeys<Record, J>::sha256, J, KeyPart::Sha256};
      keys[at++] = {BytesKeys<Record, J>::base64, J, KeyPart::Base64};
    } else {
      keys[at++] = {std::get<J>(RecordFields<Record>::fields).name, J, KeyPart::Whole};
    }
  };
  (add.template operator()<I>(), ...);
  return keys;
}

// Every key of a record's dump, in the order the dump writes them.
template <typename Record>
inline constexpr auto kMemberKeys = make_member_keys<Record>(std::make_index_sequence<kFieldCount<Record>>{});

template <typename Record>
inline constexpr std::size_t kBytesFields = [] {
  std::size_t count = 0;
  for (const MemberKey& key : kMemberKeys<Record>) count += key.part == KeyPart::Base64;
  return count;
}();

// Each bytes field's place among the record's bytes fields, by field index.
template <typename Record>
inline constexpr auto kBytesSlot = [] {
  std::array<std::size_t, kFieldCount<Record>> slots{};
  std::size_t next = 0;
  for (const MemberKey& key : kMemberKeys<Record>) {
    if (key.part == KeyPart::Size) slots[key.field] = next++;
  }
  return slots;
}();

}  // namespace kiv_package::detail
