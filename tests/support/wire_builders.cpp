/*
 * Turns built or hand-laid messages into framed words that a Cap'n Proto reader opens, and writes
 * raw fields into structs without going through the schema. Both constructors fill words_ first
 * and then call open(), since the reader points into that buffer and does not own it.
 */
#include "support/wire_builders.hpp"

#include <kj/array.h>

#include "kiv_package/application.hpp"
#include "pipeline/reader_options.hpp"

namespace kiv_package::testing {

OpenedMessage::OpenedMessage(capnp::MessageBuilder& built) {
  kj::Array<capnp::word> flat = capnp::messageToFlatArray(built);
  words_.resize(flat.size());
  std::memcpy(words_.data(), flat.begin(), flat.size() * 8);
  open();
}

// Two words of segment give a table word of 0x0000000200000000, followed by those two words.
OpenedMessage::OpenedMessage(const std::vector<std::uint64_t>& segment) {
  // A one-segment table: count field 0, then the segment's size in words.
  words_.push_back(static_cast<std::uint64_t>(segment.size()) << 32);
  words_.insert(words_.end(), segment.begin(), segment.end());
  open();
}

void OpenedMessage::open() {
  reader_ = kj::heap<capnp::FlatArrayMessageReader>(
      kj::arrayPtr(reinterpret_cast<const capnp::word*>(words_.data()), words_.size()),
      capnp_reader_options());
  message_words_ = 0;
  // Counts segment contents without the table, so it is less than words_.size().
  for (unsigned i = 0; reader_->getSegment(i) != nullptr; ++i) {
    message_words_ += reader_->getSegment(i).size();
  }
}

namespace {
// Writes low byte first whatever the host's order: 0x1234 at byte 2 puts 0x34 there and 0x12 at
// byte 3. A field that would cross the end of the data section fails before anything is written.
template <typename T>
void put(capnp::AnyStruct::Builder s, std::size_t byte, T value) {
  auto data = s.getDataSection();
  KJ_REQUIRE(byte + sizeof(T) <= data.size(), "field beyond the data section");
  for (std::size_t i = 0; i < sizeof(T); ++i) data[byte + i] = static_cast<kj::byte>(value >> (8 * i));
}
}  // namespace

void put16(capnp::AnyStruct::Builder s, std::size_t byte, std::uint16_t value) { put(s, byte, value); }
void put32(capnp::AnyStruct::Builder s, std::size_t byte, std::uint32_t value) { put(s, byte, value); }
void put64(capnp::AnyStruct::Builder s, std::size_t byte, std::uint64_t value) { put(s, byte, value); }

::testing::AssertionResult contains(const std::string& text, std::string_view part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" does not contain \"" << part << "\"";
}

void put_text(capnp::AnyStruct::Builder s, std::uint16_t index, std::string_view bytes) {
  // The size leaves out the terminating NUL, which Cap'n Proto adds itself.
  auto text = s.getPointerSection()[index].initAs<capnp::Text>(static_cast<unsigned>(bytes.size()));
  std::memcpy(text.begin(), bytes.data(), bytes.size());
}

}  // namespace kiv_package::testing
