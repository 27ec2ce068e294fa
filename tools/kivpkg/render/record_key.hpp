#pragma once

// Which records diff matches by a key rather than by position, and what that key is. The paths
// themselves are the library's (kiv_package/record_path.hpp), the form every command prints.

#include <cstdint>
#include <string_view>

#include <kiv_package/application.hpp>

namespace kivpkg {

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
