#pragma once

// A profile run for people (kivpkg profile) and for scripts (kivpkg profile --json).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <kiv_package/application.hpp>
#include <kiv_package/profile_report.hpp>

#include "kivpkg/support/output_buffer.hpp"

namespace kivpkg {

// A column as wide as its widest text, and never narrower than `least`, so that 20-digit
// counters keep the rows aligned.
template <typename Rows, typename Text>
std::size_t column_width(const Rows& rows, std::size_t least, Text text) {
  std::size_t width = least;
  for (const auto& row : rows) width = std::max(width, text(row).size());
  return width;
}

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t number);

// Cycles as time at the report's clock: "752 ns", "0.40 µs", "12.35 ms", "2.001 s".
std::string duration(std::uint64_t cycles, kiv_package::Clock clock);
std::string duration_of_seconds(double seconds);

// A total as above, led by "at least " when it is capped.
std::string grouped(const kiv_package::CycleTotal& total);
std::string duration(const kiv_package::CycleTotal& total, kiv_package::Clock clock);

// "tile 37 stopped in step 12 (Exchange, operation "conv3", kernel "dma_out"), 1,234 cycles after
// it began", or "tile 4 never started"; empty for a finished tile.
std::string unfinished_line(const kiv_package::TileProfilePlan& plan,
                            const kiv_package::TileProfile& tile, std::uint64_t last_cycle);

// The run's span, the tiles that finished, cycles and share per step kind, the `top` operations
// by cycles and the `top` slowest tiles, then one line per tile that did not finish.
void write_profile_text(const kiv_package::Application& app, const kiv_package::ProfileReport& report,
                        std::size_t top, OutputBuffer& out);

// One JSON object: clock_hz, first_cycle, last_cycle, the step kinds' cycles, operations and
// tiles with every step sample (docs/json.md).
void write_profile_json(const kiv_package::Application& app, const kiv_package::ProfileReport& report,
                        OutputBuffer& out);

}  // namespace kivpkg
