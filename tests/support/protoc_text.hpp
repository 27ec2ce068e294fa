#pragma once

// protoc's text output (`protoc --decode`) read back as a tree: each message a list of its
// fields in the order printed, each field a scalar (a string's bytes unescaped, a number or an
// enum name as printed) or a message. A field protoc could not name (a number) is kept under
// its number, so a test can reject what its .proto does not know.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv_package::testing {

struct TextMessage;

struct TextField {
  std::string name;
  std::string scalar;                    // when `message` is null
  std::unique_ptr<TextMessage> message;  // a nested message
};

struct TextMessage {
  std::vector<TextField> fields;

  // The nested messages named `name`, in order.
  std::vector<const TextMessage*> messages(std::string_view name) const;
  // The one nested message named `name`, or null.
  const TextMessage* message(std::string_view name) const;
  // The scalars named `name`, in order.
  std::vector<std::string> scalars(std::string_view name) const;
  // The last scalar named `name` (a repeated one printed twice is a fault the caller checks).
  std::optional<std::string> scalar(std::string_view name) const;
  // The scalar `name` as an unsigned number; none when absent, a failure when not a number.
  std::optional<std::uint64_t> number(std::string_view name) const;
  bool has(std::string_view name) const;
};

// Parses protoc's text output; `error` says where it is not what protoc prints.
std::unique_ptr<TextMessage> parse_protoc_text(std::string_view text, std::string& error);

// The outcome of decoding a file of `message_type` with protoc against `proto` (a .proto file).
struct ProtocDecoded {
  bool ok = false;
  std::string text;  // protoc's output
  std::string err;   // its standard error
};
ProtocDecoded protoc_decode(const std::string& protoc, const std::filesystem::path& proto,
                            const std::string& message_type, const std::filesystem::path& input,
                            const std::filesystem::path& work_dir);

}  // namespace kiv_package::testing
