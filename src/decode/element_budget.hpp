#pragma once

#include <cstdint>
#include <expected>

#include <capnp/any.h>

#include "kiv_package/error.hpp"

namespace kiv_package {

// Bounds how much a read may visit, so that a small hostile message cannot make it build an
// unbounded number of records.
//
// There is no traversal limit, yet Cap'n Proto lets a message say more than it holds in two
// ways: a struct list whose elements have neither data nor pointers occupies one word whatever
// count its tag declares, and any number of pointers may share one target, so one list or text
// can be visited again and again. Every list and text a decoder copies is therefore charged, in
// words of the message, against a budget the size of the message: a package whose pointers each
// have their own target never visits more than it holds and is never refused. Zero-sized
// elements cost one word each.
class ElementBudget {
 public:
  explicit ElementBudget(std::uint64_t message_words) : remaining_(message_words) {}

  // A struct list: its elements' words, or one word per element if they have none.
  template <typename List>
  std::expected<void, PackageError> charge(const List& list) {
    if (list.size() == 0) return {};
    capnp::AnyStruct::Reader first = list[0];
    // A list of bytes or numbers read as structs has elements narrower than a word: each still
    // becomes a whole record, so each is charged a whole word.
    const std::uint64_t words =
        (first.getDataSection().size() + 7) / 8 + first.getPointerSection().size();
    if (words == 0) return charge_zero_sized(list.size());
    return charge_words(words * list.size());
  }
  // A text, a Data blob or a list of numbers, by its size in bytes.
  std::expected<void, PackageError> charge_bytes(std::uint64_t bytes) {
    return charge_words(bytes / 8 + (bytes % 8 != 0));
  }

  std::expected<void, PackageError> charge_zero_sized(std::uint64_t elements);
  // Inline: every text and list of a read is charged, and the refusal is the rare path.
  std::expected<void, PackageError> charge_words(std::uint64_t words) {
    if (words > remaining_) [[unlikely]] return refuse_words();
    remaining_ -= words;
    return {};
  }

 private:
  static std::expected<void, PackageError> refuse_words();
  std::uint64_t remaining_;
};

}  // namespace kiv_package
