#pragma once

// Fixture helpers: packages are built with Cap'n Proto's own builders and framed by Cap'n
// Proto's own serializer (or by hand, word by word, when the case is malformed), never by our
// writer, so a mistake shared by our reader and writer cannot hide.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <vector>

#include <capnp/message.h>

#include "kiv_package/application.hpp"
#include "kiv_package/diagnostics.hpp"
#include "support/package_builders.hpp"

namespace kiv_package::testing {

using Bytes = std::vector<std::byte>;

// The message in the standard stream framing, as Cap'n Proto's serializer writes it.
Bytes frame(capnp::MessageBuilder& message);

// A framed message from raw segments of 64-bit words (little-endian), table written by hand.
Bytes frame_words(const std::vector<std::vector<std::uint64_t>>& segments);

// Reads framed bytes from memory.
std::expected<Application, PackageError> read_bytes(const Bytes& bytes);

// Shorthand for the debug rendering of a failed read.
std::string read_error(const Bytes& bytes);

// Word helpers for hand-built messages.
std::uint64_t struct_pointer(std::int32_t offset_words, std::uint16_t data_words,
                             std::uint16_t pointers);
std::uint64_t list_pointer(std::int32_t offset_words, std::uint8_t element_size,
                           std::uint32_t count);

// Collects every event while installed.
class RecordingSubscriber final : public diagnostics::Subscriber {
 public:
  struct Recorded {
    diagnostics::Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;  // values rendered as text
  };
  RecordingSubscriber() { previous_ = diagnostics::set_subscriber(this); }
  ~RecordingSubscriber() override { diagnostics::set_subscriber(previous_); }
  diagnostics::Level max_level() const override { return diagnostics::Level::Trace; }
  void on_event(const diagnostics::Event& event) override;
  std::vector<Recorded> events;

 private:
  diagnostics::Subscriber* previous_ = nullptr;
};

}  // namespace kiv_package::testing
