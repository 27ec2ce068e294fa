#pragma once

// The two renderings of a timeline, behind write_trace.

#include <string>
#include <vector>

#include "kiv_package/timeline.hpp"
#include "timeline/trace_output.hpp"

namespace kiv_package::detail {

TimelineCounts write_json_trace(const Timeline& timeline, TraceOutput& out);
TimelineCounts write_perfetto_trace(const Timeline& timeline, TraceOutput& out);

// Whether a step's metadata names, as written, are distinct: then they become an object of
// names and values, else a list of pairs.
bool metadata_keys_distinct(const std::vector<std::string>& keys);

}  // namespace kiv_package::detail
