#pragma once

// Paths into a package's records, in the one form every command prints them:
// `tiles[physical_tile=3].segments[0].address`, `outputs[name="logits"]`. Lists whose records
// have a natural key are named by it; the others by position.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <kiv_package/application.hpp>

namespace kivpkg {

// `[3]`: a record of a list without a key, by position.
std::string path_position(std::size_t position);
// `[physical_tile=3]`, `[name="logits"]` (quoted and escaped as dump does). `occurrence` counts
// earlier records of the list with the same key: from the second on, `[name="x",1]`.
std::string path_key(std::string_view field, std::uint64_t value, std::size_t occurrence = 0);
std::string path_key(std::string_view field, std::string_view value, std::size_t occurrence = 0);

// The key of each keyed record: tiles and profile plans by physical tile, bindings, host calls,
// entry points and debug symbols by name. `RecordKey<T>::keyed` is false for the other records.
template <typename T>
struct RecordKey {
  static constexpr bool keyed = false;
};
template <>
struct RecordKey<kiv_package::TileImage> {
  static constexpr bool keyed = true;
  static constexpr std::string_view field = "physical_tile";
  static std::uint32_t of(const kiv_package::TileImage& r) { return r.physical_tile; }
};
template <>
struct RecordKey<kiv_package::TileProfilePlan> {
  static constexpr bool keyed = true;
  static constexpr std::string_view field = "physical_tile";
  static std::uint32_t of(const kiv_package::TileProfilePlan& r) { return r.physical_tile; }
};
template <typename T>
struct NameKey {
  static constexpr bool keyed = true;
  static constexpr std::string_view field = "name";
  static std::string_view of(const T& r) { return r.name; }
};
template <>
struct RecordKey<kiv_package::Binding> : NameKey<kiv_package::Binding> {};
template <>
struct RecordKey<kiv_package::HostCall> : NameKey<kiv_package::HostCall> {};
template <>
struct RecordKey<kiv_package::EntryPoint> : NameKey<kiv_package::EntryPoint> {};
template <>
struct RecordKey<kiv_package::DebugSymbol> : NameKey<kiv_package::DebugSymbol> {};

}  // namespace kivpkg
