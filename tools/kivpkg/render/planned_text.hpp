#pragma once

// A run against its plan's own cycle figures, below kivpkg profile's text and inside its JSON.

#include <cstddef>

#include <rapidjson/writer.h>

#include <kiv_package/planned_cycles.hpp>

#include "kivpkg/support/output_buffer.hpp"

namespace kivpkg {

// Per operation planned and measured cycles and their ratio, greatest ratio first, up to
// `top`; then how many steps took more than twice their plan and the `top` worst of them.
void write_planned_text(const kiv_package::PlannedAgainstMeasured& planned, std::size_t top, OutputBuffer& out);

// The same as the value of a key: {"operations": [...], "overruns": n, "worst": [...]}.
void write_planned_json(const kiv_package::PlannedAgainstMeasured& planned, rapidjson::Writer<OutputBuffer>& w);

}  // namespace kivpkg
