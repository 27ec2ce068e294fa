/*
 * Runs protoc on a binary message and turns the text it prints into a tree that tests can query by
 * field name. protoc_decode gives the text and parse_protoc_text reads it line by line, keeping a
 * stack of the messages still open. The lookups then scan one message's fields in printed order
 * and do not descend into nested messages. The tree owns its nested messages, so the pointers
 * handed out last only as long as the root does.
 */
#include "support/protoc_text.hpp"

#include <charconv>

#include "support/run_program.hpp"

namespace kiv_package::testing {

std::vector<const TextMessage*> TextMessage::messages(std::string_view name) const {
  std::vector<const TextMessage*> out;
  for (const TextField& f : fields) {
    if (f.name == name && f.message) out.push_back(f.message.get());
  }
  return out;
}

// With several messages of that name the last one wins, as with scalar.
const TextMessage* TextMessage::message(std::string_view name) const {
  const auto all = messages(name);
  return all.empty() ? nullptr : all.back();
}

std::vector<std::string> TextMessage::scalars(std::string_view name) const {
  std::vector<std::string> out;
  for (const TextField& f : fields) {
    if (f.name == name && !f.message) out.push_back(f.scalar);
  }
  return out;
}

std::optional<std::string> TextMessage::scalar(std::string_view name) const {
  auto all = scalars(name);
  if (all.empty()) return std::nullopt;
  return std::move(all.back());
}

// A missing field and a text that is not wholly an unsigned number both give nullopt; has tells
// them apart. from_chars accepts no sign and no leading space, stops early on "12x" so that `end`
// falls short, and reports a value beyond 64 bits through `ec`.
std::optional<std::uint64_t> TextMessage::number(std::string_view name) const {
  const auto text = scalar(name);
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

bool TextMessage::has(std::string_view name) const {
  for (const TextField& f : fields) {
    if (f.name == name) return true;
  }
  return false;
}

namespace {

// A quoted string as protoc prints it: C escapes, octal for bytes outside printable ASCII.
bool unquote(std::string_view quoted, std::string& out) {
  // The size check keeps a lone quote from counting as both the opening and the closing one.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
  const std::string_view s = quoted.substr(1, quoted.size() - 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') return false;
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    // A backslash in last place has nothing to escape, which also rejects a text whose closing
    // quote was itself escaped.
    if (++i == s.size()) return false;
    const char c = s[i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      case '\\': out += '\\'; break;
      default: {
        if (c < '0' || c > '7') return false;
        int value = 0, digits = 0;
        // Up to three octal digits make one byte: \303 gives 3*64 + 0*8 + 3 = 195, or 0xc3. The
        // loop stops one past the last digit, so the step back below lets the outer loop's own
        // increment land on the next character.
        for (; digits < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++digits, ++i) value = value * 8 + (s[i] - '0');
        --i;
        out += static_cast<char>(value);
      }
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<TextMessage> parse_protoc_text(std::string_view text, std::string& error) {
  auto root = std::make_unique<TextMessage>();
  // The last entry is the message that receives the next field, and the root stays at the bottom.
  // The raw pointers survive growth of the `fields` vectors because each nested message sits in
  // its own heap allocation.
  std::vector<TextMessage*> open{root.get()};
  std::size_t line_number = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    ++line_number;
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos) continue;
    line.remove_prefix(indent);
    // Captures `line` by reference, so the message quotes it without its indentation, cut to 200
    // characters. The null it returns converts to the function's unique_ptr.
    const auto fail = [&](const char* why) {
      error = "line " + std::to_string(line_number) + ": " + why + ": " + std::string(line.substr(0, 200));
      return nullptr;
    };
    if (line == "}") {
      // The root has no brace of its own, so it must never be popped.
      if (open.size() == 1) return fail("a '}' with nothing open");
      open.pop_back();
      continue;
    }
    if (line.ends_with(" {")) {
      TextField field{std::string(line.substr(0, line.size() - 2)), {}, std::make_unique<TextMessage>()};
      // Taken before the move below, which leaves field.message null.
      TextMessage* child = field.message.get();
      open.back()->fields.push_back(std::move(field));
      open.push_back(child);
      continue;
    }
    // The first ": " splits the line, so a string value that contains the same two characters
    // stays whole.
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return fail("neither a field nor a message");
    TextField field{std::string(line.substr(0, colon)), {}, nullptr};
    const std::string_view value = line.substr(colon + 2);
    if (value.starts_with('"')) {
      if (!unquote(value, field.scalar)) return fail("a string protoc would not print");
    } else {
      field.scalar = std::string(value);
    }
    open.back()->fields.push_back(std::move(field));
  }
  // More than the root on the stack means the output broke off inside a message.
  if (open.size() != 1) {
    error = "a message left open at the end";
    return nullptr;
  }
  return root;
}

ProtocDecoded protoc_decode(const std::string& protoc, const std::filesystem::path& proto,
                            const std::string& message_type, const std::filesystem::path& input,
                            const std::filesystem::path& work_dir) {
  // protoc reads the encoded message from standard input. The folder of the .proto is the import
  // path, so its imports are looked up there. A death by signal gives status -1 and so counts as
  // not ok.
  const ProgramOutcome r = run_program_reading(
      protoc, {"--proto_path=" + proto.parent_path().string(), "--decode=" + message_type, proto.string()},
      work_dir, input);
  return {r.status == 0, r.out, r.err};
}

}  // namespace kiv_package::testing
