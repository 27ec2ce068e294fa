#pragma once

// The two renderings of a timeline, behind write_trace.

#include <string>
#include <string_view>
#include <vector>

#include "kiv_package/timeline.hpp"
#include "timeline/trace_output.hpp"

namespace kiv_package::detail {

TimelineCounts write_json_trace(const Timeline& timeline, TraceOutput& out);
TimelineCounts write_perfetto_trace(const Timeline& timeline, TraceOutput& out);

// "clock F MHz: 1 us is F cycles", or without a clock "no clock given: 1 cycle is shown as 1
// UNIT", the trace's own unit of time.
std::string clock_description(const TimelineClock& clock, std::string_view unit);

// Whether a step's metadata names, as written, are distinct: then they become an object of
// names and values, else a list of pairs.
bool metadata_keys_distinct(const std::vector<std::string>& keys);

}  // namespace kiv_package::detail
