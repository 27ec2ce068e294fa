#pragma once

// Helpers for decoder tests: open a built message the way a read does, and write list elements
// of any struct size (shorter or longer than the schema's) or hand-laid words.

#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize.h>

#include "decode/decoders.hpp"

namespace kiv_package::testing {

// A message opened with the library's reader options, from a builder (framed by Cap'n Proto's
// own serializer) or from the words of one hand-laid segment.
class OpenedMessage {
 public:
  explicit OpenedMessage(capnp::MessageBuilder& built);
  explicit OpenedMessage(const std::vector<std::uint64_t>& segment);

  // The root pointer read as `T`, a struct or list type of the schema.
  template <typename T>
  auto root() {
    return reader_->getRoot<capnp::AnyPointer>().getAs<T>();
  }
  // Words of the message's segments, the size a read's element budget starts from.
  std::uint64_t message_words() const { return message_words_; }
  // Overwrites the message, to show that decoded records no longer refer into it.
  void scribble() { std::memset(words_.data(), 0xa5, words_.size() * 8); }

 private:
  void open();
  std::vector<std::uint64_t> words_;  // the framed stream
  std::uint64_t message_words_ = 0;
  kj::Own<capnp::FlatArrayMessageReader> reader_;
};

// A message whose root is a list of `count` structs of one chosen size.
class AnyStructList {
 public:
  AnyStructList(std::uint16_t data_words, std::uint16_t pointers, std::uint32_t count)
      : list_(message_.getRoot<capnp::AnyPointer>().initAsListOfAnyStruct(data_words, pointers,
                                                                           count)) {}
  capnp::AnyStruct::Builder operator[](std::uint32_t i) { return list_[i]; }
  capnp::MallocMessageBuilder& message() { return message_; }

 private:
  capnp::MallocMessageBuilder message_;
  capnp::List<capnp::AnyStruct>::Builder list_;
};

// A typed struct builder seen as raw sections, to write fields of another size or kind.
template <typename Builder>
capnp::AnyStruct::Builder any(Builder builder) {
  return capnp::AnyStruct::Builder(kj::mv(builder));
}

// Little-endian data field writes at a byte offset of a struct's data section.
void put16(capnp::AnyStruct::Builder s, std::size_t byte, std::uint16_t value);
void put32(capnp::AnyStruct::Builder s, std::size_t byte, std::uint32_t value);
void put64(capnp::AnyStruct::Builder s, std::size_t byte, std::uint64_t value);
// Sets pointer `index` of `s` to a text with exactly these bytes (no UTF-8 check).
void put_text(capnp::AnyStruct::Builder s, std::uint16_t index, std::string_view bytes);

// Bytes that are not UTF-8: a lone continuation byte.
inline constexpr std::string_view kNotUtf8 = "ab\xff";

// Damage done to one element of an AnyStructList, to show how a decoder reports it.
using Damage = std::function<void(capnp::AnyStruct::Builder)>;
inline Damage struct_at(std::uint16_t index) {
  return [=](capnp::AnyStruct::Builder b) { b.getPointerSection()[index].initAsAnyStruct(1, 0); };
}
inline Damage unterminated_text_at(std::uint16_t index) {
  return [=](capnp::AnyStruct::Builder b) {
    auto data = b.getPointerSection()[index].initAs<capnp::Data>(3);
    data[0] = data[1] = data[2] = 'a';
  };
}
inline Damage not_utf8_at(std::uint16_t index) {
  return [=](capnp::AnyStruct::Builder b) { put_text(b, index, kNotUtf8); };
}
inline Damage bytes_at(std::uint16_t index) {
  return [=](capnp::AnyStruct::Builder b) { b.getPointerSection()[index].initAs<capnp::Data>(4); };
}
inline Damage bits_at(std::uint16_t index) {
  return [=](capnp::AnyStruct::Builder b) {
    b.getPointerSection()[index].initAs<capnp::List<bool>>(3);
  };
}
inline Damage all(std::vector<Damage> damages) {
  return [=](capnp::AnyStruct::Builder b) {
    for (const auto& d : damages) d(b);
  };
}

// The debug rendering of a decoder's error, or "<decoded>" when it succeeded.
template <typename T>
std::string error_of(const std::expected<T, PackageError>& result) {
  return result ? std::string("<decoded>") : result.error().debug();
}

// Passes when `text` contains `part`; the failure shows both.
::testing::AssertionResult contains(const std::string& text, std::string_view part);

// A budget that never runs out in tests that are not about it.
inline ElementBudget ample_budget() { return ElementBudget(1u << 30); }

}  // namespace kiv_package::testing
