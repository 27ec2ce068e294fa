#pragma once

// The data of the report's "Compared with baseline" section.

#include <rapidjson/writer.h>

#include <kiv_package/compare_profiles.hpp>

#include "kivpkg/render/json_out.hpp"

namespace kivpkg {

// Writes "comparison": the runs on each side, the span's texts, one row per operation and one
// column per tile figure (docs: report_assets/report.js, drawComparison).
void write_comparison_data(rapidjson::Writer<ScriptSafeOut>& w, const kiv_package::ProfileComparison& comparison,
                           kiv_package::Clock clock);

}  // namespace kivpkg
