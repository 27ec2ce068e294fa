// The JSON dump read back: the text parsed with RapidJSON, the document then read by the
// library's dump reader (kiv_package/dump_json.hpp), which holds every check of the layout.

#include "kivpkg/render/json_read.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <kiv_package/dump_json.hpp>

namespace kivpkg {
namespace {

using rapidjson::Value;
using namespace kiv_package;

// Numbers that are not 64-bit integers (a fraction, an exponent, more digits than 64 bits hold)
// are kept as the text the file wrote, which lies in the parsed buffer; no field takes them, and
// an error quotes them as written. They are told from strings by where their text starts.
using RawNumbers = std::unordered_set<const char*>;

bool is_raw_number(const Value& v, const RawNumbers& raw) {
  return v.IsString() && raw.contains(v.GetString());
}

// A JSON value as an error message shows it: numbers and short strings as written, containers
// by kind.
std::string describe(const Value& v, const RawNumbers& raw) {
  if (v.IsNull()) return "null";
  if (v.IsBool()) return v.GetBool() ? "true" : "false";
  if (v.IsUint64()) return std::to_string(v.GetUint64());
  if (v.IsInt64()) return std::to_string(v.GetInt64());
  if (is_raw_number(v, raw)) return std::string(v.GetString(), v.GetStringLength());
  if (v.IsObject()) return "an object";
  if (v.IsArray()) return "an array";
  constexpr std::size_t kShown = 40;
  const std::string_view text(v.GetString(), v.GetStringLength());
  std::string shown;
  for (const char c : text.substr(0, kShown)) {
    if (c == '"' || c == '\\') shown += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      shown += fmt::format("\\u{:04x}", c);
    } else {
      shown += c;
    }
  }
  return "\"" + shown + (text.size() > kShown ? "...\"" : "\"");
}

// Where the parse is, as the reader's paths name it ("outputs[0].name"), so that a string the
// parser itself refuses can still be named by its place.
class ParsePlace {
 public:
  void key(std::string_view name) {
    frames_.back().key = name;
    frames_.back().awaiting_value = true;
  }
  void value() {
    if (frames_.empty()) return;
    Frame& top = frames_.back();
    if (top.array) ++top.index;
    top.awaiting_value = false;
  }
  void open(bool array) { frames_.emplace_back().array = array; }
  void close() {
    frames_.pop_back();
    value();
  }
  // The place of the value being parsed (or, between members, of the object itself).
  std::string path() const {
    std::string path;
    for (const Frame& frame : frames_) {
      if (frame.array) {
        path += fmt::format("[{}]", frame.index);
      } else if (frame.awaiting_value) {
        if (!path.empty()) path += '.';
        path += frame.key;
      }
    }
    return path;
  }

 private:
  struct Frame {
    bool array = false;
    std::uint64_t index = 0;
    std::string_view key;  // in the buffer parsed in place, which outlives the parse
    bool awaiting_value = false;
  };
  std::vector<Frame> frames_;
};

// Builds the document from the parser's events, with every number handed over as its text:
// whole numbers that fit 64 bits become integers, the rest stay text (see RawNumbers).
struct NumberSortingHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NumberSortingHandler> {
  rapidjson::Document& document;
  RawNumbers& raw;
  ParsePlace place;
  NumberSortingHandler(rapidjson::Document& d, RawNumbers& r) : document(d), raw(r) {}

  bool Null() { return place.value(), document.Null(); }
  bool Bool(bool b) { return place.value(), document.Bool(b); }
  bool String(const char* str, rapidjson::SizeType length, bool copy) {
    return place.value(), document.String(str, length, copy);
  }
  bool Key(const char* str, rapidjson::SizeType length, bool copy) {
    place.key({str, length});
    return document.Key(str, length, copy);
  }
  bool StartObject() { return place.open(false), document.StartObject(); }
  bool EndObject(rapidjson::SizeType members) { return place.close(), document.EndObject(members); }
  bool StartArray() { return place.open(true), document.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) { return place.close(), document.EndArray(elements); }
  bool RawNumber(const char* str, rapidjson::SizeType length, bool copy) {
    place.value();
    const std::string_view text(str, length);
    const bool negative = text.starts_with('-');
    const std::string_view digits = text.substr(negative ? 1 : 0);
    if (digits.find_first_not_of("0123456789") == std::string_view::npos) {
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (error == std::errc{} && end == digits.data() + digits.size()) {
        if (!negative) return document.Uint64(value);
        if (value <= std::uint64_t{1} << 63) return document.Int64(static_cast<std::int64_t>(0 - value));
      }
    }
    if (copy) return false;  // an in-place parse never copies; the text must stay where it lies
    raw.insert(str);
    return document.String(str, length, false);
  }
};

// The parsed document as the library's dump reader walks it, in JSON's words.
class JsonSource final : public DumpJsonSource {
 public:
  explicit JsonSource(const RawNumbers& raw) : raw_(raw) {}

  DumpValueKind kind(Value v) override {
    const rapidjson::Value& j = json(v);
    if (j.IsNull()) return DumpValueKind::Null;
    if (j.IsBool()) return DumpValueKind::Boolean;
    if (j.IsUint64() || j.IsInt64()) return DumpValueKind::Integer;
    if (is_raw_number(j, raw_)) return DumpValueKind::Number;
    if (j.IsString()) return DumpValueKind::Text;
    return j.IsArray() ? DumpValueKind::Array : DumpValueKind::Object;
  }
  std::optional<std::uint64_t> unsigned_value(Value v) override {
    const rapidjson::Value& j = json(v);
    if (!j.IsUint64()) return std::nullopt;
    return j.GetUint64();
  }
  std::optional<std::string_view> text(Value v) override {
    const rapidjson::Value& j = json(v);
    return std::string_view(j.GetString(), j.GetStringLength());
  }
  std::size_t size(Value v) override { return json(v).Size(); }
  bool elements(Value v, DumpVisit<Value> each) override {
    for (const rapidjson::Value& element : json(v).GetArray()) {
      if (!each(&element)) return false;
    }
    return true;
  }
  bool members(Value v, DumpVisit<std::string_view, bool, Value> each) override {
    for (const auto& member : json(v).GetObject()) {
      if (!each({member.name.GetString(), member.name.GetStringLength()}, true, &member.value)) return false;
    }
    return true;
  }
  std::string show(Value v, DumpShown) override { return describe(json(v), raw_); }

 private:
  static const rapidjson::Value& json(Value v) { return *static_cast<const rapidjson::Value*>(v); }
  const RawNumbers& raw_;
};

}  // namespace

std::expected<Application, std::string> read_json_package(std::string& json) {
  // Parsing in place stops at a NUL byte; what would follow it must not be silently ignored.
  if (const auto nul = json.find('\0'); nul != std::string::npos) {
    return std::unexpected(fmt::format("not JSON at byte {}: a NUL byte", nul));
  }
  // The encoding check takes all the continuation bytes a lead byte announces before looking at
  // them, so a text cut inside a character would be read past its end: the padding keeps those
  // reads inside the buffer, and the parse still ends at the first NUL.
  json.append(4, '\0');
  rapidjson::Document document;
  RawNumbers raw;
  // In place: strings and numbers stay in the input rather than being copied. Iterative: no
  // recursion, so no nesting depth in the input can exhaust the stack.
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult parsed;
  std::string failed_at;
  auto parse = [&](rapidjson::Document& d) {
    rapidjson::InsituStringStream stream(json.data());
    NumberSortingHandler handler(d, raw);
    parsed = rapidjson::Reader().Parse<kFlags>(stream, handler);
    if (parsed.IsError()) failed_at = handler.place.path();
    return !parsed.IsError();
  };
  document.Populate(parse);
  // Half a surrogate pair, as the reader below says of the other half.
  if (parsed.Code() == rapidjson::kParseErrorStringUnicodeSurrogateInvalid && !failed_at.empty()) {
    return std::unexpected(failed_at + ": a string that cannot be UTF-8 (a lone surrogate escape)");
  }
  if (parsed.IsError()) {
    return std::unexpected(fmt::format("not JSON at byte {}: {}", parsed.Offset(),
                                       rapidjson::GetParseError_En(parsed.Code())));
  }
  JsonSource source(raw);
  auto app = read_dump_json(source, &document);
  if (!app) return std::unexpected(std::move(app.error().message));
  return std::move(*app);
}

}  // namespace kivpkg
