// The JSON dump read back through the same field descriptions the dump walks, so both sides
// always agree on names, order and kinds of value.

#include "kivpkg/render/json_read.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <kiv_package/fields.hpp>
#include <kiv_package/utf8.hpp>

#include "kivpkg/render/record_printer.hpp"
#include "kivpkg/render/segment_bytes.hpp"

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

template <typename T>
std::string number_kind() {
  return fmt::format("an unsigned {}-bit number", std::numeric_limits<T>::digits);
}

// Strict standard base64 with padding, as the dump writes it; nullopt on the first fault, with
// its character position in `bad`.
std::optional<std::vector<std::byte>> decode_base64(std::string_view text, std::size_t& bad) {
  static constexpr auto kValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
      values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
  }();
  if (text.size() % 4 != 0) {
    bad = text.size();
    return std::nullopt;
  }
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::byte> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    const bool last = i + 4 == text.size();
    const std::size_t digits = last ? 4 - padding : 4;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::int8_t value = k < digits ? kValues[static_cast<unsigned char>(text[i + k])] : 0;
      if (value < 0) {
        bad = i + k;
        return std::nullopt;
      }
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    out.push_back(static_cast<std::byte>(group >> 16));
    if (digits > 2) out.push_back(static_cast<std::byte>(group >> 8 & 0xff));
    if (digits > 3) out.push_back(static_cast<std::byte>(group & 0xff));
  }
  return out;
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

class JsonReader {
 public:
  explicit JsonReader(const RawNumbers& raw) : raw_(raw) {}
  const std::string& error() const { return error_; }

  template <typename T>
  bool read(const Value& v, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (!v.IsString() || is_raw_number(v, raw_)) return fail("expected a string, got " + describe(v, raw_));
      // An escape of half a surrogate pair ("\udd00") decodes to bytes that are not UTF-8, and
      // no package text may hold them.
      const std::string_view text(v.GetString(), v.GetStringLength());
      if (!check_utf8(text)) return fail("a string that cannot be UTF-8 (a lone surrogate escape)");
      out.assign(text);
      return true;
    } else if constexpr (DescribedEnum<T>) {
      return read_enum(v, out);
    } else if constexpr (std::is_unsigned_v<T>) {
      if (!v.IsUint64() || v.GetUint64() > std::numeric_limits<T>::max()) {
        return fail("expected " + number_kind<T>() + ", got " + describe(v, raw_));
      }
      out = static_cast<T>(v.GetUint64());
      return true;
    } else if constexpr (DescribedRecord<T>) {
      return read_record(v, out);
    } else if constexpr (kIsVector<T>) {
      if (!v.IsArray()) return fail("expected an array, got " + describe(v, raw_));
      out.clear();
      out.reserve(v.Size());  // bounded by the input: each element is at least one JSON byte
      for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
        const std::size_t mark = enter(fmt::format("[{}]", i));
        if (!read(v[i], out.emplace_back())) return false;
        path_.resize(mark);
      }
      return true;
    } else {
      static_assert(sizeof(T) == 0, "a field of a kind the JSON reader does not know");
    }
  }

 private:
  template <typename Enum>
  bool read_enum(const Value& v, Enum& out) {
    if (v.IsString()) {
      const std::string_view name(v.GetString(), v.GetStringLength());
      for (const auto& [member_name, member] : EnumMembers<Enum>::members) {
        if (member_name == name) {
          out = member;
          return true;
        }
      }
    }
    // A number is a value outside the enumeration, which the dump writes as a number; it lets a
    // deliberately broken package be built.
    using Underlying = std::underlying_type_t<Enum>;
    if (v.IsUint64() && v.GetUint64() <= std::numeric_limits<Underlying>::max()) {
      out = static_cast<Enum>(v.GetUint64());
      return true;
    }
    std::string names;
    for (const auto& [member_name, member] : EnumMembers<Enum>::members) {
      names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", member_name);
    }
    return fail(fmt::format("expected one of {}, got {}", names, describe(v, raw_)));
  }

  // A bytes field `data` is written as data_size, data_sha256 and data_base64.
  struct BytesParts {
    const Value* size = nullptr;
    const Value* sha256 = nullptr;
    const Value* base64 = nullptr;
  };

  template <typename Record>
  bool read_record(const Value& v, Record& out) {
    if (!v.IsObject()) return fail("expected an object, got " + describe(v, raw_));
    out = Record{};
    constexpr std::size_t kFields = std::tuple_size_v<decltype(RecordFields<Record>::fields)>;
    std::array<BytesParts, kFields> bytes{};
    std::array<bool, kFields> seen{};
    for (auto member = v.MemberBegin(); member != v.MemberEnd(); ++member) {
      const std::string_view key(member->name.GetString(), member->name.GetStringLength());
      const std::size_t mark = enter_field(key);
      bool known = false;
      bool ok = true;
      std::size_t index = 0;
      for_each_field<Record>([&](const auto& info) {
        const std::size_t i = index++;
        if (known) return;
        using Type = typename std::remove_cvref_t<decltype(info)>::value_type;
        if constexpr (std::is_same_v<Type, SharedBytes>) {
          const Value** part = key == std::string(info.name) + "_size"     ? &bytes[i].size
                               : key == std::string(info.name) + "_sha256" ? &bytes[i].sha256
                               : key == std::string(info.name) + "_base64" ? &bytes[i].base64
                                                                            : nullptr;
          if (part == nullptr) return;
          known = true;
          if (*part != nullptr) {
            ok = fail("given twice");
          } else {
            *part = &member->value;
          }
        } else {
          if (key != info.name) return;
          known = true;
          if (seen[i]) {
            ok = fail("given twice");
          } else {
            seen[i] = true;
            ok = read(member->value, info.get(out));
          }
        }
      });
      if (!known) return fail("unknown field (" + field_names<Record>() + ")");
      if (!ok) return false;
      path_.resize(mark);
    }
    bool ok = true;
    std::size_t index = 0;
    for_each_field<Record>([&](const auto& info) {
      const std::size_t i = index++;
      using Type = typename std::remove_cvref_t<decltype(info)>::value_type;
      if constexpr (std::is_same_v<Type, SharedBytes>) {
        if (ok) ok = read_bytes(info.name, bytes[i], info.get(out));
      }
    });
    return ok;
  }

  bool read_bytes(std::string_view name, const BytesParts& parts, SharedBytes& out) {
    std::vector<std::byte> data;
    if (parts.base64 != nullptr) {
      const std::size_t mark = enter_field(std::string(name) + "_base64");
      if (!parts.base64->IsString() || is_raw_number(*parts.base64, raw_)) return fail("expected a base64 string, got " + describe(*parts.base64, raw_));
      std::size_t bad = 0;
      auto decoded = decode_base64({parts.base64->GetString(), parts.base64->GetStringLength()}, bad);
      if (!decoded) return fail(fmt::format("not standard base64 with padding (at character {})", bad));
      data = std::move(*decoded);
      path_.resize(mark);
    }
    if (parts.size != nullptr) {
      const std::size_t mark = enter_field(std::string(name) + "_size");
      std::uint64_t size = 0;
      if (!read(*parts.size, size)) return false;
      if (size != data.size()) {
        return fail(parts.base64 == nullptr
                        ? fmt::format("{} bytes, but {}_base64 is absent (dump with --with-data)", size, name)
                        : fmt::format("{} bytes, but {}_base64 holds {}", size, name, data.size()));
      }
      path_.resize(mark);
    }
    if (parts.sha256 != nullptr) {
      const std::size_t mark = enter_field(std::string(name) + "_sha256");
      std::string digest;
      if (!read(*parts.sha256, digest)) return false;
      const std::string actual = sha256_hex(data);
      // Hex digits in either case, as other tools write them.
      std::ranges::transform(digest, digest.begin(), [](char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; });
      if (digest != actual) {
        return fail(fmt::format("{} does not match the bytes of {}_base64, whose SHA-256 is {}", describe(*parts.sha256, raw_),
                                name, actual));
      }
      path_.resize(mark);
    }
    out = SharedBytes(std::move(data));
    return true;
  }

  template <typename Record>
  static std::string field_names() {
    std::string names = std::string(RecordFields<Record>::name) + " has";
    const char* separator = " ";
    for_each_field<Record>([&](const auto& info) {
      using Type = typename std::remove_cvref_t<decltype(info)>::value_type;
      if constexpr (std::is_same_v<Type, SharedBytes>) {
        names += fmt::format("{0}{1}_size, {1}_sha256, {1}_base64", separator, info.name);
      } else {
        names += fmt::format("{}{}", separator, info.name);
      }
      separator = ", ";
    });
    return names;
  }

  std::size_t enter(std::string_view step) {
    const std::size_t mark = path_.size();
    path_ += step;
    return mark;
  }
  std::size_t enter_field(std::string_view name) {
    const std::size_t mark = path_.size();
    if (!path_.empty()) path_ += '.';
    path_ += name;
    return mark;
  }

  bool fail(std::string what) {
    error_ = path_.empty() ? std::move(what) : path_ + ": " + what;
    return false;
  }

  const RawNumbers& raw_;
  std::string path_;
  std::string error_;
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
  Application app;
  JsonReader reader(raw);
  if (!reader.read(document, app)) return std::unexpected(reader.error());
  // A package without a compiler version reads with the empty text; so does a JSON without one.
  if (!document.HasMember("compiler_version")) app.compiler_version.clear();
  return app;
}

}  // namespace kivpkg
