#pragma once

// The text that names one record of a package, as lint and diff print it:
// `tiles[physical_tile=3].segments[1]`, `debug_regions[4]`, `outputs[name="logits"]`.
// Records with a key (a tile number, a name) are named by it, so a path survives reordering;
// the others by their position. Parts are joined with a dot.

#include <cstdint>
#include <string>
#include <string_view>

#include "kiv_package/export.hpp"

namespace kiv_package {

// `list[index]`; with `list` empty, the bracket alone, for a caller that appends to a path.
[[nodiscard]] KIV_PACKAGE_API std::string indexed_path(std::string_view list, std::uint64_t index);
// `list[key=value]`. Where several records of a list share a key, `occurrence` counts the
// earlier ones: from the second on the path is `list[key=value,1]`, `list[key=value,2]`...
[[nodiscard]] KIV_PACKAGE_API std::string keyed_path(std::string_view list, std::string_view key,
                                       std::uint64_t value, std::uint64_t occurrence = 0);
// `list[key="name"]`, the name quoted as an error's debug rendering quotes it; `occurrence` as
// for `keyed_path`.
[[nodiscard]] KIV_PACKAGE_API std::string named_path(std::string_view list, std::string_view key,
                                       std::string_view name, std::uint64_t occurrence = 0);
// `parent.child`.
[[nodiscard]] KIV_PACKAGE_API std::string child_path(std::string_view parent, std::string_view child);

}  // namespace kiv_package
