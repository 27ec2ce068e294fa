#pragma once

// A package read for where its memory goes: decoded, its header checked, not validated
// (overlaps and slices on unknown tiles are what size and the report show). size and report's
// --size-baseline read one alike.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <kiv_package/size.hpp>

namespace kivpkg {

// The attribution of the package at `path` ("-" for standard input), or of its tile
// `only_tile` alone; a failure is the text that follows the path in its message.
std::expected<kiv_package::SizeAttribution, std::string> attribute_package(const std::string& path,
                                                                           std::optional<std::uint32_t> only_tile = {});

// The same, a package that does not decode, or whose header is not supported, reported as
// "kivpkg: PATH: ..." and giving nothing.
std::optional<kiv_package::SizeAttribution> read_size_attribution(const std::string& path,
                                                                  std::optional<std::uint32_t> only_tile = {});

}  // namespace kivpkg
