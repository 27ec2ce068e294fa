// Diff walks both packages through the field description, the same one the dumps use, so every
// field a dump shows is also compared.

#include "kivpkg/render/package_diff.hpp"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>

#include <kiv_package/error.hpp>

#include "kivpkg/render/record_printer.hpp"

namespace kivpkg {
namespace {

using kiv_package::FieldFormat;

class DiffWalk {
 public:
  explicit DiffWalk(const std::function<void(const Difference&)>& found) : found_(found) {}

  template <typename Record>
  void fields(const Record& a, const Record& b) {
    kiv_package::for_each_field(a, b, [&](const auto& info, const auto& x, const auto& y) {
      const std::size_t mark = path_.size();
      if (!path_.empty()) path_ += '.';
      path_ += info.name;
      value(x, y, info.format);
      path_.resize(mark);
    });
  }

 private:
  template <typename T>
  void value(const T& a, const T& b, FieldFormat format) {
    if constexpr (std::is_same_v<T, kiv_package::SharedBytes>) {
      if (a != b) bytes(a, b);
    } else if constexpr (kiv_package::DescribedRecord<T>) {
      fields(a, b);
    } else if constexpr (kIsVector<T>) {
      list(a, b, format);
    } else if (a != b) {
      Difference d = at(Difference::Kind::Changed);
      d.old_value = scalar(a, format);
      d.new_value = scalar(b, format);
      found_(d);
    }
  }

  template <typename T>
  void list(const std::vector<T>& a, const std::vector<T>& b, FieldFormat format) {
    const std::size_t mark = path_.size();
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      path_ += '[';
      path_ += fmt::format_int(i).c_str();
      path_ += ']';
      if (i < common) {
        value(a[i], b[i], format);
      } else {
        Difference d = at(i < a.size() ? Difference::Kind::Removed : Difference::Kind::Added);
        if constexpr (std::is_unsigned_v<T>) {
          (i < a.size() ? d.old_value : d.new_value) = scalar(i < a.size() ? a[i] : b[i], format);
        }
        found_(d);
      }
      path_.resize(mark);
    }
  }

  void bytes(const kiv_package::SharedBytes& a, const kiv_package::SharedBytes& b) {
    const std::size_t common = std::min(a.size(), b.size());
    const auto first = std::mismatch(a.begin(), a.begin() + common, b.begin()).first;
    Difference d = at(Difference::Kind::Bytes);
    d.old_size = a.size();
    d.new_size = b.size();
    d.first_difference = static_cast<std::uint64_t>(first - a.begin());
    found_(d);
  }

  Difference at(Difference::Kind kind) const {
    Difference d;
    d.path = path_;
    d.kind = kind;
    return d;
  }

  template <typename T>
  static DiffValue scalar(const T& value, FieldFormat format) {
    if constexpr (std::is_same_v<T, std::string>) {
      DiffValue v;
      v.type = DiffValue::Type::Text;
      v.text = value;
      return v;
    } else if constexpr (kiv_package::DescribedEnum<T>) {
      DiffValue v;
      v.type = DiffValue::Type::Enum;
      v.number = static_cast<std::underlying_type_t<T>>(value);
      v.text = kiv_package::enum_name(value);
      return v;
    } else {
      static_assert(std::is_unsigned_v<T>, "a field of a kind diff does not know");
      DiffValue v;
      v.type = DiffValue::Type::Number;
      v.number = value;
      v.format = format;
      return v;
    }
  }

  const std::function<void(const Difference&)>& found_;
  std::string path_;
};

std::string format_value(const DiffValue& value) {
  switch (value.type) {
    case DiffValue::Type::None:
      return {};
    case DiffValue::Type::Number:
      return value.format == FieldFormat::Hex ? fmt::format("{:#x}", value.number)
                                              : fmt::format("{}", value.number);
    case DiffValue::Type::Text:
      return kiv_package::quote_debug(value.text);
    case DiffValue::Type::Enum:
      return value.text.empty() ? fmt::format("{}", value.number) : value.text;
  }
  return {};
}

}  // namespace

void for_each_difference(const kiv_package::Application& old_app,
                         const kiv_package::Application& new_app,
                         const std::function<void(const Difference&)>& found) {
  DiffWalk(found).fields(old_app, new_app);
}

std::vector<Difference> diff_packages(const kiv_package::Application& old_app,
                                      const kiv_package::Application& new_app) {
  std::vector<Difference> out;
  for_each_difference(old_app, new_app, [&](const Difference& d) { out.push_back(d); });
  return out;
}

std::string format_difference(const Difference& d) {
  switch (d.kind) {
    case Difference::Kind::Changed:
      return fmt::format("{}: {} -> {}", d.path, format_value(d.old_value),
                         format_value(d.new_value));
    case Difference::Kind::Added:
      return d.new_value.type == DiffValue::Type::None
                 ? fmt::format("{}: added", d.path)
                 : fmt::format("{}: added {}", d.path, format_value(d.new_value));
    case Difference::Kind::Removed:
      return d.old_value.type == DiffValue::Type::None
                 ? fmt::format("{}: removed", d.path)
                 : fmt::format("{}: removed {}", d.path, format_value(d.old_value));
    case Difference::Kind::Bytes:
      if (d.old_size == d.new_size) {
        return fmt::format("{}: first difference at byte {}", d.path, d.first_difference);
      }
      return fmt::format("{}: first difference at byte {} ({} -> {} bytes)", d.path,
                         d.first_difference, d.old_size, d.new_size);
  }
  return {};
}

}  // namespace kivpkg
