#pragma once

// Two sets of runs compared, for people (kivpkg profile --baseline) and for scripts (--json).

#include <cstddef>
#include <string>

#include <kiv_package/compare_profiles.hpp>

#include "kivpkg/support/output_buffer.hpp"

namespace kivpkg {

// A side's median: "3,500", "54.5", led by "at least " when a run's sum is capped.
std::string median_text(const kiv_package::CycleRange& side);

// The median as time at the clock, as duration() writes it.
std::string median_duration(const kiv_package::CycleRange& side, kiv_package::Clock clock);

// "+1,234", "-56", "+0.5", "0"; "-" when there is no change to show (a side is absent).
std::string signed_cycles(const std::optional<kiv_package::CycleChange>& change);

// "+9.7%", "-3.0%"; "-" without a ratio (a side absent, or a baseline of 0).
std::string change_percent(const std::optional<double>& ratio);

// The span before and after, the `top` operations and tiles by size of change, the step kinds,
// then the operations on one side only. `gate`, when --fail-above judged the comparison, says
// which way it judged.
void write_comparison_text(const kiv_package::ProfileComparison& comparison, kiv_package::Clock clock, std::size_t top,
                           const kiv_package::Slowdowns* gate, OutputBuffer& out);

// One JSON object with every figure (docs/json.md); with `gate`, which way it judged.
void write_comparison_json(const kiv_package::ProfileComparison& comparison, kiv_package::Clock clock,
                           const kiv_package::Slowdowns* gate, OutputBuffer& out);

}  // namespace kivpkg
