// Diff walks both packages through the field description, the same one the dumps use, so every
// field a dump shows is also compared.

#include "kivpkg/render/package_diff.hpp"

#include <algorithm>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

#include <kiv_package/error.hpp>
#include <kiv_package/fields.hpp>
#include <kiv_package/record_path.hpp>

#include "kivpkg/render/record_key.hpp"

namespace kivpkg {
namespace {

using kiv_package::FieldFormat;

// A keyed record's part of a path: `[physical_tile=3]`, `[name="x",1]`.
std::string key_path(std::string_view field, std::uint64_t key, std::size_t occurrence) {
  // The empty first argument leaves only the bracketed part, which keyed_list appends to path_
  // behind the list's field name.
  return kiv_package::keyed_path("", field, key, occurrence);
}
std::string key_path(std::string_view field, std::string_view key, std::size_t occurrence) {
  return kiv_package::named_path("", field, key, occurrence);
}

// Walks two records of one type side by side and reports each difference through found_ as it is
// met. path_ names the place being compared; whoever extends it cuts it back to its earlier length
// afterwards, so that siblings start from the same prefix.
class DiffWalk {
 public:
  explicit DiffWalk(const std::function<void(const Difference&)>& found) : found_(found) {}

  template <typename Record>
  void fields(const Record& a, const Record& b) {
    kiv_package::for_each_field(a, b, [&](const auto& info, const auto& x, const auto& y) {
      const std::size_t mark = path_.size();
      // No dot at the top level, where path_ is still empty.
      if (!path_.empty()) path_ += '.';
      path_ += info.name;
      value(x, y, info.format);
      path_.resize(mark);
    });
  }

 private:
  // Picks the comparison from the field's type at compile time. Records and lists are always
  // descended into; bytes and scalars give at most one difference, and none when equal.
  template <typename T>
  void value(const T& a, const T& b, FieldFormat format) {
    if constexpr (std::is_same_v<T, kiv_package::SharedBytes>) {
      if (a != b) bytes(a, b);
    } else if constexpr (kiv_package::DescribedRecord<T>) {
      fields(a, b);
    } else if constexpr (kiv_package::Vector<T>) {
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
    // Without a key, elements are compared position by position, so one inserted at the front can
    // show every later one as changed.
    if constexpr (RecordKey<T>::keyed) {
      keyed_list(a, b, format);
      return;
    }
    const std::size_t mark = path_.size();
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      path_ += kiv_package::indexed_path("", i);
      if (i < common) {
        value(a[i], b[i], format);
      } else {
        // Past the end of the shorter list: old {1, 2, 3} against new {1, 5} gives a change at [1]
        // and a removal at [2]. Only unsigned elements carry their value; for others the path has
        // to do.
        Difference d = at(i < a.size() ? Difference::Kind::Removed : Difference::Kind::Added);
        if constexpr (std::is_unsigned_v<T>) {
          (i < a.size() ? d.old_value : d.new_value) = scalar(i < a.size() ? a[i] : b[i], format);
        }
        found_(d);
      }
      path_.resize(mark);
    }
  }

  // Records matched by key, the n-th of a key in one with the n-th in the other, so that a
  // record removed from the front does not show every later one as changed. Matched and removed
  // records in the old order, then the added ones in the new order.
  template <typename T>
  void keyed_list(const std::vector<T>& a, const std::vector<T>& b, FieldFormat format) {
    using Key = RecordKey<T>;
    using K = std::remove_cvref_t<decltype(Key::of(std::declval<const T&>()))>;
    // Positions in b for each key, in ascending order, so entry n is the n-th record with that
    // key.
    std::unordered_map<K, std::vector<std::size_t>> in_b;
    for (std::size_t j = 0; j < b.size(); ++j) in_b[Key::of(b[j])].push_back(j);
    std::vector<bool> matched(b.size());
    const std::size_t mark = path_.size();
    std::unordered_map<K, std::size_t> seen;
    for (const T& record : a) {
      const K key = Key::of(record);
      const std::size_t n = seen[key]++;
      path_ += key_path(Key::field, key, n);
      const auto it = in_b.find(key);
      // Old keys 3, 3, 5 against new 3, 5, 7: the first 3 and the 5 are matched and compared by
      // field, the second 3 is removed, and the 7 is left for the second pass. A matched record
      // that merely moved within its list gives no difference.
      if (it != in_b.end() && n < it->second.size()) {
        matched[it->second[n]] = true;
        value(record, b[it->second[n]], format);
      } else {
        found_(at(Difference::Kind::Removed));
      }
      path_.resize(mark);
    }
    seen.clear();
    for (std::size_t j = 0; j < b.size(); ++j) {
      const K key = Key::of(b[j]);
      // Counted before the matched test, so skipped records still take their number: with one x in
      // a and two in b, the added one is occurrence 1, not 0.
      const std::size_t n = seen[key]++;
      if (matched[j]) continue;
      path_ += key_path(Key::field, key, n);
      found_(at(Difference::Kind::Added));
      path_.resize(mark);
    }
  }

  // Called only when the contents differ. Comparing just the common length keeps both iterators in
  // range; if one is a prefix of the other, the first difference is the shorter size, 4 for sizes
  // 4 and 6.
  void bytes(const kiv_package::SharedBytes& a, const kiv_package::SharedBytes& b) {
    const std::size_t common = std::min(a.size(), b.size());
    const auto first = std::mismatch(a.begin(), a.begin() + common, b.begin()).first;
    Difference d = at(Difference::Kind::Bytes);
    d.old_size = a.size();
    d.new_size = b.size();
    d.first_difference = static_cast<std::uint64_t>(first - a.begin());
    found_(d);
  }

  // Takes path_ as it stands, so call it before the path is cut back.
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
      // format_value prints the number instead when this name is empty.
      v.text = kiv_package::enum_name(value);
      return v;
    } else {
      // A field type that no branch handles stops the build here rather than going uncompared.
      static_assert(std::is_unsigned_v<T>, "a field of a kind diff does not know");
      DiffValue v;
      v.type = DiffValue::Type::Number;
      v.number = value;
      v.format = format;
      return v;
    }
  }

  // Held by reference, so the callback must outlive the walk.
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
      // Whole records come without a value, so only their path is printed.
      return d.new_value.type == DiffValue::Type::None
                 ? fmt::format("{}: added", d.path)
                 : fmt::format("{}: added {}", d.path, format_value(d.new_value));
    case Difference::Kind::Removed:
      return d.old_value.type == DiffValue::Type::None
                 ? fmt::format("{}: removed", d.path)
                 : fmt::format("{}: removed {}", d.path, format_value(d.old_value));
    case Difference::Kind::Bytes:
      // The sizes are printed only when they differ.
      if (d.old_size == d.new_size) {
        return fmt::format("{}: first difference at byte {}", d.path, d.first_difference);
      }
      return fmt::format("{}: first difference at byte {} ({} -> {} bytes)", d.path,
                         d.first_difference, d.old_size, d.new_size);
  }
  return {};
}

}  // namespace kivpkg
