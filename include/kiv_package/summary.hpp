#pragma once

// The figures a person asks first about a package (kivpkg info, the report's summary).

#include <cstdint>
#include <string>

#include "kiv_package/application.hpp"
#include "kiv_package/export.hpp"

namespace kiv_package {

// A sum of bytes that stops at 2^64 - 1 rather than wrapping, as CycleTotal does for cycles.
struct ByteTotal {
  std::uint64_t bytes = 0;
  // The sum passed 2^64 - 1, or a binding's size cannot be told (a slice ending past 2^64):
  // `bytes` then holds 2^64 - 1 and is not a count.
  bool capped = false;
  friend bool operator==(const ByteTotal&, const ByteTotal&) = default;
};

struct PackageSummary {
  std::string compiler_version;
  std::uint64_t tiles = 0;
  std::uint64_t segments = 0;
  std::uint64_t initialised_bytes = 0;  // sum of segment data sizes
  std::uint64_t reserved_bytes = 0;     // sum of segment memory sizes
  std::uint64_t inputs = 0;
  ByteTotal input_bytes;  // sum of binding_size over the inputs
  std::uint64_t outputs = 0;
  ByteTotal output_bytes;
  std::uint64_t weights = 0;
  ByteTotal weight_bytes;
  std::uint64_t host_pages = 0;
  std::uint64_t host_calls = 0;
  std::uint64_t entry_points = 0;
  std::uint64_t device_config_writes = 0;
  std::uint64_t profile_plans = 0;
  std::uint64_t profile_steps = 0;
  std::uint64_t debug_symbols = 0;
  std::uint64_t debug_regions = 0;
  friend bool operator==(const PackageSummary&, const PackageSummary&) = default;
};

// A package that reads always has a summary: a total that cannot be told is marked, not failed.
[[nodiscard]] KIV_PACKAGE_API PackageSummary summarize(const Application& app);

}  // namespace kiv_package
