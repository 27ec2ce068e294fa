#pragma once

// The differences between two packages, field by field, as paths into the records:
// `tiles[physical_tile=3].segments[0].address`, `outputs[name="logits"]`,
// `host_exchange.calls[name="fwd"].phases`. Records with a key (record_key.hpp) are matched by
// it, other lists by position, segment bytes by content.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <kiv_package/application.hpp>
#include <kiv_package/fields.hpp>

namespace kivpkg {

// One side of a changed field, or the number an added or removed list entry holds.
struct DiffValue {
  enum class Type { None, Number, Text, Enum };
  Type type = Type::None;
  std::uint64_t number = 0;  // Number, and Enum's numeric value
  kiv_package::FieldFormat format = kiv_package::FieldFormat::Decimal;
  std::string text;  // Text, and Enum's member name
  friend bool operator==(const DiffValue&, const DiffValue&) = default;
};

struct Difference {
  enum class Kind {
    Changed,  // old_value -> new_value
    Added,    // a list entry only the new package has (new_value set for numbers)
    Removed,  // a list entry only the old package has (old_value set for numbers)
    Bytes,    // segment bytes differ: sizes and the first differing offset
  };
  std::string path;
  Kind kind = Kind::Changed;
  DiffValue old_value;
  DiffValue new_value;
  std::uint64_t old_size = 0;          // Bytes
  std::uint64_t new_size = 0;          // Bytes
  std::uint64_t first_difference = 0;  // Bytes: offset of the first byte that differs
  friend bool operator==(const Difference&, const Difference&) = default;
};

// Calls `found` for each difference, in record and field declaration order; nothing is kept,
// so two packages that differ everywhere cost no more memory than one difference.
void for_each_difference(const kiv_package::Application& old_app,
                         const kiv_package::Application& new_app,
                         const std::function<void(const Difference&)>& found);

// Every difference; empty for a package compared with itself.
std::vector<Difference> diff_packages(const kiv_package::Application& old_app,
                                      const kiv_package::Application& new_app);

// One line for people, without the newline:
// `tiles[physical_tile=3].segments[0].address: 0x4c000 -> 0x4d000`, `outputs[name="y"]: added`,
// `tiles[physical_tile=0].segments[1].data: first difference at byte 17`.
std::string format_difference(const Difference& difference);

}  // namespace kivpkg
