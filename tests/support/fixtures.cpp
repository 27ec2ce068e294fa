/*
 * Turns messages into framed bytes, feeds them to Application::read from memory, and records
 * diagnostics events for later checks. Bytes come either from a builder through frame or from raw
 * words through frame_words, where struct_pointer and list_pointer supply the pointer words. Both
 * routes end in read_bytes, which read_error wraps to give text.
 */
#include "support/fixtures.hpp"

#include <cstring>

#include <capnp/serialize.h>

namespace kiv_package::testing {

Bytes frame(capnp::MessageBuilder& message) {
  kj::Array<capnp::word> words = capnp::messageToFlatArray(message);
  auto bytes = words.asBytes();
  Bytes out(bytes.size());
  std::memcpy(out.data(), bytes.begin(), bytes.size());
  return out;
}

namespace {
// Shifting puts the lowest byte first whatever the host's byte order.
void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(v >> (8 * i)));
}
void put64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::byte>(v >> (8 * i)));
}
}  // namespace

Bytes frame_words(const std::vector<std::vector<std::uint64_t>>& segments) {
  Bytes out;
  // The table stores the segment count minus one, so at least one segment is expected.
  put32(out, static_cast<std::uint32_t>(segments.size() - 1));
  for (const auto& segment : segments) put32(out, static_cast<std::uint32_t>(segment.size()));
  // Count and sizes take 1 + n 32-bit entries; an even n needs one more to keep segments on a
  // 64-bit boundary. Two segments give a 16-byte table.
  if (segments.size() % 2 == 0) put32(out, 0);
  for (const auto& segment : segments) {
    for (std::uint64_t word : segment) put64(out, word);
  }
  return out;
}

std::expected<Application, PackageError> read_bytes(const Bytes& bytes) {
  return Application::read(std::make_unique<MemoryInput>(bytes));
}

std::string read_error(const Bytes& bytes) {
  auto app = read_bytes(bytes);
  return app ? std::string("<read succeeded>") : app.error().debug();
}

std::uint64_t struct_pointer(std::int32_t offset_words, std::uint16_t data_words,
                             std::uint16_t pointers) {
  // The cast to 32 bits keeps a negative offset's sign bits out of the size fields above.
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(offset_words) << 2)) |
         static_cast<std::uint64_t>(data_words) << 32 | static_cast<std::uint64_t>(pointers) << 48;
}

std::uint64_t list_pointer(std::int32_t offset_words, std::uint8_t element_size,
                           std::uint32_t count) {
  // The low bit marks a list. Offset 1, element size 2 and count 5 give 0x0000002A00000005.
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(offset_words) << 2) | 1) |
         static_cast<std::uint64_t>(element_size) << 32 | static_cast<std::uint64_t>(count) << 35;
}

void RecordingSubscriber::on_event(const diagnostics::Event& event) {
  // Text is copied into owned strings, so a record does not depend on the event's views.
  Recorded r{event.level, std::string(event.target), std::string(event.message), {}};
  for (const auto& field : event.fields) {
    std::string value = std::holds_alternative<std::uint64_t>(field.value)
                            ? std::to_string(std::get<std::uint64_t>(field.value))
                            : std::string(std::get<std::string_view>(field.value));
    r.fields.emplace_back(std::string(field.name), std::move(value));
  }
  events.push_back(std::move(r));
}

}  // namespace kiv_package::testing
