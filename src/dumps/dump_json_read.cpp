// The dump read back through the same field descriptions and keys the writer walks, so both
// always agree on names, order and kinds of value; every check and its message is here, the
// door giving only its values and its words for them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "dumps/dump_keys.hpp"
#include "kiv_package/base64.hpp"
#include "kiv_package/dump_json.hpp"
#include "kiv_package/sha256.hpp"
#include "kiv_package/utf8.hpp"

namespace kiv_package {

namespace {

using Value = DumpJsonSource::Value;

std::string number_kind(int bits) { return "an unsigned " + std::to_string(bits) + "-bit number"; }

class DumpReader {
 public:
  explicit DumpReader(DumpJsonSource& source) : source_(source), words_(source.dialect()) {}

  DumpJsonError take_error() { return std::move(error_); }

  template <typename T>
  bool read(Value v, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
      return read_text(v, out);
    } else if constexpr (DescribedEnum<T>) {
      return read_enum(v, out);
    } else if constexpr (std::is_unsigned_v<T>) {
      std::uint64_t number = 0;
      if (!read_number(v, std::numeric_limits<T>::max(), std::numeric_limits<T>::digits, number)) return false;
      out = static_cast<T>(number);
      return true;
    } else if constexpr (DescribedRecord<T>) {
      return read_record(v, out);
    } else if constexpr (Vector<T>) {
      if (source_.kind(v) != DumpValueKind::Array) return fail_kind(std::string(words_.an_array), v);
      out.clear();
      out.reserve(source_.size(v));  // bounded by the input, which holds each element already
      std::size_t index = 0;
      auto each = [&](Value element) {
        const std::size_t mark = path_.size();
        path_ += '[';
        path_ += std::to_string(index++);
        path_ += ']';
        if (!read(element, out.emplace_back())) return false;
        path_.resize(mark);
        return true;
      };
      return source_.elements(v, each);
    } else {
      static_assert(sizeof(T) == 0, "a field of a kind the dump reader does not know");
    }
  }

 private:
  // The parts of a bytes field, taken as they come (a door's values last only while it hands
  // them out) and checked against each other once the record's members are all read.
  struct BytesParts {
    bool size_given = false, sha256_given = false, base64_given = false;
    std::optional<DumpJsonError> size_error, sha256_error, base64_error;
    std::uint64_t size = 0;
    std::string sha256, sha256_shown;
    std::vector<std::byte> data;
  };

  bool read_text(Value v, std::string& out) {
    if (source_.kind(v) != DumpValueKind::Text) return fail_kind(std::string("a ") + std::string(words_.text), v);
    // An escape of half a surrogate pair ("\udd00") decodes to bytes that are not UTF-8, and no
    // package text may hold them.
    const std::optional<std::string_view> text = source_.text(v);
    if (!text || !check_utf8(*text)) return fail_surrogate();
    out.assign(*text);
    return true;
  }

  bool read_number(Value v, std::uint64_t max, int bits, std::uint64_t& out) {
    const DumpValueKind kind = source_.kind(v);
    if (kind == DumpValueKind::Integer) {
      const std::optional<std::uint64_t> number = source_.unsigned_value(v);
      if (number && *number <= max) {
        out = *number;
        return true;
      }
    }
    return fail(kind != DumpValueKind::Integer,
                "expected " + number_kind(bits) + ", got " + source_.show(v, DumpShown::Number));
  }

  template <typename Enum>
  bool read_enum(Value v, Enum& out) {
    const DumpValueKind kind = source_.kind(v);
    if (kind == DumpValueKind::Text) {
      if (const std::optional<std::string_view> name = source_.text(v)) {
        for (const auto& [member_name, member] : EnumMembers<Enum>::members) {
          if (member_name == *name) {
            out = member;
            return true;
          }
        }
      }
    } else if (kind == DumpValueKind::Integer) {
      // A value outside the enumeration, as the dump writes one: it lets a deliberately broken
      // package be built.
      using Underlying = std::underlying_type_t<Enum>;
      const std::optional<std::uint64_t> number = source_.unsigned_value(v);
      if (number && *number <= std::numeric_limits<Underlying>::max()) {
        out = static_cast<Enum>(*number);
        return true;
      }
    }
    std::string names;
    for (const auto& [member_name, member] : EnumMembers<Enum>::members) {
      names += names.empty() ? "\"" : ", \"";
      names += member_name;
      names += '"';
    }
    return fail(kind != DumpValueKind::Text && kind != DumpValueKind::Integer,
                "expected one of " + names + ", got " + source_.show(v, DumpShown::Number));
  }

  template <typename Record>
  bool read_record(Value v, Record& out) {
    if (source_.kind(v) != DumpValueKind::Object) return fail_kind(std::string(words_.an_object), v);
    // `out` is a record just made (the root, a list's new element, a field of a record just
    // made), so absent fields already hold their defaults; but a package without a compiler
    // version reads with the empty text, and so does a dump without one.
    if constexpr (std::is_same_v<Record, Application>) out.compiler_version.clear();
    constexpr const auto& keys = detail::kMemberKeys<Record>;
    std::array<bool, keys.size()> seen{};
    std::array<BytesParts, detail::kBytesFields<Record>> bytes;
    auto each = [&](std::string_view name, bool name_is_text, Value value) {
      const std::size_t mark = enter_field(name);
      const auto key = name_is_text ? std::ranges::find(keys, name, &detail::MemberKey::name) : keys.end();
      if (key == keys.end()) return fail(false, "unknown field (" + field_names<Record>() + ")");
      const std::size_t index = static_cast<std::size_t>(key - keys.begin());
      if (seen[index]) return fail(false, "given twice");
      seen[index] = true;
      BytesParts* parts = nullptr;
      if constexpr (detail::kBytesFields<Record> > 0) {
        if (key->part != detail::KeyPart::Whole) parts = &bytes[detail::kBytesSlot<Record>[key->field]];
      }
      if (!read_member(out, key->field, key->part, value, parts)) return false;
      path_.resize(mark);
      return true;
    };
    if (!source_.members(v, each)) return false;
    return check_bytes(out, bytes, std::make_index_sequence<detail::kFieldCount<Record>>{});
  }

  // The member for `field` (a runtime index) read into its field of `out`; `parts` is the
  // field's when it is a bytes field.
  template <typename Record>
  bool read_member(Record& out, std::size_t field, detail::KeyPart part, Value value, BytesParts* parts) {
    return read_member_of(out, field, part, value, parts, std::make_index_sequence<detail::kFieldCount<Record>>{});
  }

  template <typename Record, std::size_t... I>
  bool read_member_of(Record& out, std::size_t field, detail::KeyPart part, Value value, BytesParts* parts,
                      std::index_sequence<I...>) {
    bool ok = true;
    ((I == field ? (ok = read_field<Record, I>(out, part, value, parts), true) : false) || ...);
    return ok;
  }

  template <typename Record, std::size_t I>
  bool read_field(Record& out, detail::KeyPart part, Value value, BytesParts* parts) {
    if constexpr (detail::kIsBytes<Record, I>) {
      return take_part(part, value, *parts);
    } else {
      return read(value, std::get<I>(RecordFields<Record>::fields).get(out));
    }
  }

  // A part of a bytes field as it comes; what is wrong with it is said once the record is read,
  // in the order base64, size, digest.
  bool take_part(detail::KeyPart part, Value value, BytesParts& parts) {
    std::optional<DumpJsonError>* error = nullptr;
    bool ok = true;
    switch (part) {
      case detail::KeyPart::Base64:
        parts.base64_given = true;
        error = &parts.base64_error;
        ok = read_base64(value, parts.data);
        break;
      case detail::KeyPart::Size:
        parts.size_given = true;
        error = &parts.size_error;
        ok = read(value, parts.size);
        break;
      case detail::KeyPart::Sha256:
        parts.sha256_given = true;
        error = &parts.sha256_error;
        ok = read(value, parts.sha256);
        if (ok) parts.sha256_shown = source_.show(value, DumpShown::Text);
        break;
      case detail::KeyPart::Whole:
        break;
    }
    if (!ok) *error = take_error();
    return true;
  }

  bool read_base64(Value v, std::vector<std::byte>& out) {
    if (source_.kind(v) != DumpValueKind::Text) {
      return fail_kind(std::string("a base64 ") + std::string(words_.text), v);
    }
    const std::optional<std::string_view> text = source_.text(v);
    if (!text) return fail_surrogate();
    auto decoded = decode_base64(*text);
    if (!decoded) {
      return fail(false, "not standard base64 with padding (at character " +
                             std::to_string(decoded.error().position) + ")");
    }
    out = std::move(*decoded);
    return true;
  }

  template <typename Record, std::size_t... I>
  bool check_bytes(Record& out, std::array<BytesParts, detail::kBytesFields<Record>>& bytes,
                   std::index_sequence<I...>) {
    bool ok = true;
    ((ok = ok && check_bytes_field<Record, I>(out, bytes)), ...);
    return ok;
  }

  template <typename Record, std::size_t I>
  bool check_bytes_field(Record& out, std::array<BytesParts, detail::kBytesFields<Record>>& bytes) {
    if constexpr (detail::kIsBytes<Record, I>) {
      using Keys = detail::BytesKeys<Record, I>;
      BytesParts& parts = bytes[detail::kBytesSlot<Record>[I]];
      if (parts.base64_error) return give(std::move(*parts.base64_error));
      if (parts.size_given) {
        if (parts.size_error) return give(std::move(*parts.size_error));
        if (parts.size != parts.data.size()) {
          enter_field(Keys::size);
          return fail(false, std::to_string(parts.size) + " bytes, but " + std::string(Keys::base64) +
                                 (parts.base64_given ? " holds " + std::to_string(parts.data.size())
                                                     : " is absent (dump with --with-data)"));
        }
      }
      if (parts.sha256_given) {
        if (parts.sha256_error) return give(std::move(*parts.sha256_error));
        const std::string actual = sha256_hex(parts.data);
        // Hex digits in either case, as other tools write them.
        std::string& digest = parts.sha256;
        std::ranges::transform(digest, digest.begin(), [](char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; });
        if (digest != actual) {
          enter_field(Keys::sha256);
          return fail(false, parts.sha256_shown + " does not match the bytes of " + std::string(Keys::base64) +
                                 ", whose SHA-256 is " + actual);
        }
      }
      std::get<I>(RecordFields<Record>::fields).get(out) = SharedBytes(std::move(parts.data));
    }
    return true;
  }

  template <typename Record>
  static const std::string& field_names() {
    static const std::string names = [] {
      std::string out = std::string(RecordFields<Record>::name) + " has";
      const char* separator = " ";
      for (const detail::MemberKey& key : detail::kMemberKeys<Record>) {
        out += separator;
        out += key.name;
        separator = ", ";
      }
      return out;
    }();
    return names;
  }

  std::size_t enter_field(std::string_view name) {
    const std::size_t mark = path_.size();
    if (!path_.empty()) path_ += '.';
    path_ += name;
    return mark;
  }

  bool fail_kind(const std::string& expected, Value v) {
    return fail(true, "expected " + expected + ", got " + source_.show(v, DumpShown::Kind));
  }
  bool fail_surrogate() {
    return fail(false, "a " + std::string(words_.text) + " that cannot be UTF-8 (" +
                           std::string(words_.lone_surrogate) + ")");
  }
  bool fail(bool wrong_kind, std::string what) {
    error_ = {wrong_kind, path_.empty() ? std::move(what) : path_ + ": " + what};
    return false;
  }
  bool give(DumpJsonError error) {
    error_ = std::move(error);
    return false;
  }

  DumpJsonSource& source_;
  const DumpDialect& words_;
  std::string path_;
  DumpJsonError error_;
};

}  // namespace

std::expected<Application, DumpJsonError> read_dump_json(DumpJsonSource& source, DumpJsonSource::Value root) {
  Application app;
  DumpReader reader(source);
  if (!reader.read(root, app)) return std::unexpected(reader.take_error());
  return app;
}

}  // namespace kiv_package
