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

// `list[index]`.
KIV_PACKAGE_API std::string indexed_path(std::string_view list, std::uint64_t index);
// `list[key=value]`.
KIV_PACKAGE_API std::string keyed_path(std::string_view list, std::string_view key,
                                       std::uint64_t value);
// `list[key="name"]`, the name quoted as an error's debug rendering quotes it.
KIV_PACKAGE_API std::string named_path(std::string_view list, std::string_view key,
                                       std::string_view name);
// `parent.child`.
KIV_PACKAGE_API std::string child_path(std::string_view parent, std::string_view child);

}  // namespace kiv_package
