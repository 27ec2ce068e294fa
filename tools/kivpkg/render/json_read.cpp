// The JSON dump read back through the same field descriptions the dump walks, so both sides
// always agree on names, order and kinds of value.

#include "kivpkg/render/json_read.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <kiv_package/fields.hpp>

#include "kivpkg/render/record_printer.hpp"
#include "kivpkg/render/segment_bytes.hpp"

namespace kivpkg {
namespace {

using rapidjson::Value;
using namespace kiv_package;

// A JSON value as an error message shows it: numbers and short strings as written, containers
// by kind.
std::string describe(const Value& v) {
  // The integer tests come before IsNumber so that whole numbers keep every digit: 5 leaves
  // through GetUint64, -5 through GetInt64, and only something like 1.5 is formatted as a double.
  // Once the containers are ruled out as well, a string is the only kind left.
  if (v.IsNull()) return "null";
  if (v.IsBool()) return v.GetBool() ? "true" : "false";
  if (v.IsUint64()) return std::to_string(v.GetUint64());
  if (v.IsInt64()) return std::to_string(v.GetInt64());
  if (v.IsNumber()) return fmt::format("{}", v.GetDouble());
  if (v.IsObject()) return "an object";
  if (v.IsArray()) return "an array";
  // The limit counts bytes of the value before escaping, so the shown text can be longer than 40.
  // A longer value ends in "..." inside the closing quote.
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
  // Maps each byte to its six-bit value, built at compile time: 'A' gives 0, 'a' gives 26.
  // Everything outside the alphabet is -1, and that includes '=', so padding anywhere but at the
  // very end is reported as a fault.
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
  // A wrong length has no single faulty character, so the position given is the end of the text.
  if (text.size() % 4 != 0) {
    bad = text.size();
    return std::nullopt;
  }
  // The length is a multiple of 4 here, so a text that is not empty has at least four characters
  // and the index size - 2 is in range.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::byte> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    const bool last = i + 4 == text.size();
    // Only the last group may hold fewer than four digits; its padded places count as zero bits
    // below.
    const std::size_t digits = last ? 4 - padding : 4;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::int8_t value = k < digits ? kValues[static_cast<unsigned char>(text[i + k])] : 0;
      if (value < 0) {
        bad = i + k;
        return std::nullopt;
      }
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    // The group holds 24 bits, and the digit count says how many of its bytes are real. "QUI=" has
    // the values 16, 20 and 8, which make 0x414200; with three digits, 0x41 and 0x42 are kept and
    // the third byte is dropped.
    out.push_back(static_cast<std::byte>(group >> 16));
    if (digits > 2) out.push_back(static_cast<std::byte>(group >> 8 & 0xff));
    if (digits > 3) out.push_back(static_cast<std::byte>(group & 0xff));
  }
  return out;
}

// Fills a C++ value from a JSON value, with the C++ type deciding what JSON is acceptable. `path_`
// follows the descent: each step is added before a nested read and cut off again after it
// succeeds. A failure returns at once and leaves the path as it was, so after one the reader is
// not fit for another read.
class JsonReader {
 public:
  const std::string& error() const { return error_; }

  template <typename T>
  bool read(const Value& v, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (!v.IsString()) return fail("expected a string, got " + describe(v));
      out.assign(v.GetString(), v.GetStringLength());
      return true;
    } else if constexpr (DescribedEnum<T>) {
      return read_enum(v, out);
    } else if constexpr (std::is_unsigned_v<T>) {
      // IsUint64 is false for negative numbers and for those written with a fraction, so both fail
      // here along with values too large for T: 300 for an 8-bit field gives "expected an unsigned
      // 8-bit number, got 300".
      if (!v.IsUint64() || v.GetUint64() > std::numeric_limits<T>::max()) {
        return fail("expected " + number_kind<T>() + ", got " + describe(v));
      }
      out = static_cast<T>(v.GetUint64());
      return true;
    } else if constexpr (DescribedRecord<T>) {
      return read_record(v, out);
    } else if constexpr (kIsVector<T>) {
      if (!v.IsArray()) return fail("expected an array, got " + describe(v));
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
    // Names must match exactly. A string that matches none falls past the number test to the
    // message listing the accepted names.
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
    return fail(fmt::format("expected one of {}, got {}", names, describe(v)));
  }

  // A bytes field `data` is written as data_size, data_sha256 and data_base64.
  struct BytesParts {
    // Null means the member was absent. The pointers lead into the parsed document, which must
    // outlive the reading of the record.
    const Value* size = nullptr;
    const Value* sha256 = nullptr;
    const Value* base64 = nullptr;
  };

  // Members may come in any order. Each is looked up among the record's fields, and an unknown or
  // repeated one is an error. Ordinary fields are read on the spot, while the parts of a bytes
  // field are only collected, to be checked together once all members have been seen.
  template <typename Record>
  bool read_record(const Value& v, Record& out) {
    if (!v.IsObject()) return fail("expected an object, got " + describe(v));
    // Fields that the JSON leaves out keep the values of a default-made record.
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
        // Returning from the lambda ends the visit of one field only, so the remaining fields are
        // skipped this way. The index is advanced first, to stay in step with the field's
        // position.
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
      // The path still ends in the offending key, so the message names it and then lists what the
      // record does have.
      if (!known) return fail("unknown field (" + field_names<Record>() + ")");
      if (!ok) return false;
      path_.resize(mark);
    }
    // The second walk numbers the fields in the same order as the first, which is how `bytes[i]`
    // finds its field. Testing `ok` stops later fields from replacing the first error.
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

  // The base64 part is decoded first because size and digest are both checked against its bytes.
  // Each part is optional: with none, the field becomes empty, and a size of 0 without base64
  // passes. A size of 5 without base64 fails, as a dump made without the data would.
  bool read_bytes(std::string_view name, const BytesParts& parts, SharedBytes& out) {
    std::vector<std::byte> data;
    if (parts.base64 != nullptr) {
      const std::size_t mark = enter_field(std::string(name) + "_base64");
      if (!parts.base64->IsString()) return fail("expected a base64 string, got " + describe(*parts.base64));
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
      // The digests are compared as text, so the given one must be spelled just as sha256_hex
      // writes it.
      if (digest != actual) {
        return fail(fmt::format("{} does not match the bytes of {}_base64, whose SHA-256 is {}", describe(*parts.sha256),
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

  // Both enter functions return the path's former length, and the caller resizes to it when the
  // step is done. Indexes are added bare and field names after a dot, giving paths such as
  // tiles[3].segments.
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

  // Puts the current path before the message, or nothing at the root, so it must be called before
  // the path is cut back. It returns false so that callers can fail and return in one statement.
  bool fail(std::string what) {
    error_ = path_.empty() ? std::move(what) : path_ + ": " + what;
    return false;
  }

  std::string path_;
  std::string error_;
};

}  // namespace

// Uses `json` as its working buffer: unless a NUL byte is found first, the text is padded and then
// rewritten by the parse, and the caller should not read it as JSON afterwards. The returned
// Application holds copies of its strings and decoded bytes, so it does not depend on the buffer.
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
  // In place: strings stay in the input rather than being copied. Iterative: no recursion, so
  // no nesting depth in the input can exhaust the stack.
  constexpr unsigned kFlags =
      rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
  // The document's strings point into `json`, so the buffer must not be resized from here until
  // the reader is done. That is also why the padding is added before data() is taken.
  document.ParseInsitu<kFlags>(json.data());
  if (document.HasParseError()) {
    return std::unexpected(fmt::format("not JSON at byte {}: {}", document.GetErrorOffset(),
                                       rapidjson::GetParseError_En(document.GetParseError())));
  }
  Application app;
  JsonReader reader;
  if (!reader.read(document, app)) return std::unexpected(reader.error());
  return app;
}

}  // namespace kivpkg
