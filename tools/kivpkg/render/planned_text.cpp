/*
 * Renders how a run's measured cycles stand against its plan's figures, once as text and once as a
 * JSON object. Both writers take figures already gathered and ordered: neither sorts, and the text
 * writer shows the first `top` entries of each list, so the order it is given decides what a
 * reader sees. Both divide through ratio(), so the table and the JSON agree up to rounding. The
 * JSON writer adds one value to a writer the caller owns, so the caller has to write the key
 * first.
 */
#include "kivpkg/render/planned_text.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include <fmt/format.h>

#include <kiv_package/error.hpp>

#include "kivpkg/render/json_out.hpp"
#include "kivpkg/render/profile_text.hpp"
#include "kivpkg/render/result_json.hpp"

namespace kivpkg {

namespace {

// Dividing as doubles keeps the fraction: 150 measured over 100 planned gives 1.5. `planned` has
// to be above 0, since 0 would give infinity or NaN, which rapidjson's Writer does not write as a
// number by default.
double ratio(std::uint64_t measured, std::uint64_t planned) {
  return static_cast<double>(measured) / static_cast<double>(planned);
}

// One flag covers both sums, and only a sum that stopped reads 2^64 - 1: the other is exact.
std::string capped_sum(std::uint64_t sum, bool capped) {
  // With `capped` set and sums of 2^64 - 1 and 500, the first is led by "at least" and the second
  // reads plainly "500".
  return grouped({sum, capped && sum == ~std::uint64_t{0}});
}

}  // namespace

void write_planned_text(const kiv_package::PlannedAgainstMeasured& planned, std::size_t top, OutputBuffer& out) {
  const auto& operations = planned.operations;
  if (operations.empty()) {
    out.append("\nplanned against measured: no step that ended has cycles in its plan\n");
    return;
  }
  const std::size_t shown = std::min(top, operations.size());
  out.append(fmt::format("\nplanned against measured, top {} {} by measured ÷ planned (of {}; steps whose "
                         "plan gives cycles, that ended):\n",
                         shown, shown == 1 ? "operation" : "operations", operations.size()));
  // Only the rows to be printed are measured for the widths, so a long figure past `top` does not
  // widen a column.
  const std::span listed(operations.data(), shown);
  const auto planned_of = [](const kiv_package::PlannedOperation& o) { return capped_sum(o.planned, o.capped); };
  const auto measured_of = [](const kiv_package::PlannedOperation& o) { return capped_sum(o.measured, o.capped); };
  const auto ratio_of = [](const kiv_package::PlannedOperation& o) {
    return fmt::format("{:.2f}", ratio(o.measured, o.planned));
  };
  const auto steps_of = [](const kiv_package::PlannedOperation& o) { return grouped(o.steps); };
  const std::size_t planned_width = column_width(listed, 16, planned_of);
  const std::size_t measured_width = column_width(listed, 16, measured_of);
  // The heading "measured ÷ planned" is itself 18 columns wide.
  const std::size_t ratio_width = column_width(listed, 18, ratio_of);
  const std::size_t steps_width = column_width(listed, 7, steps_of);
  out.append(fmt::format("  {:>{}}  {:>{}}  {:>{}}  {:>{}}\n", "planned", planned_width, "measured", measured_width,
                         "measured ÷ planned", ratio_width, "steps", steps_width));
  for (const kiv_package::PlannedOperation& o : listed) {
    out.append(fmt::format("  {:>{}}  {:>{}}  {:>{}}  {:>{}}  {}\n", planned_of(o), planned_width, measured_of(o),
                           measured_width, ratio_of(o), ratio_width, steps_of(o), steps_width,
                           kiv_package::quote_debug(o.operation)));
  }
  // The sentence below gives the full count from `overruns`, while the lines under it stop at
  // `top` or at the end of `worst`, whichever comes first.
  const std::size_t worst = std::min(top, planned.worst.size());
  out.append(fmt::format("\n{} {} more than twice {} plan{}\n", grouped(planned.overruns),
                         planned.overruns == 1 ? "step took" : "steps took", planned.overruns == 1 ? "its" : "their",
                         planned.overruns == 0 ? "" : fmt::format(", the worst {}:", worst)));
  for (std::size_t i = 0; i < worst; ++i) {
    const kiv_package::StepOverrun& o = planned.worst[i];
    out.append(fmt::format("  tile {} step {} ({}): {} cycles, planned {} ({:.2f}×)\n", o.physical_tile, o.local_index,
                           kiv_package::quote_debug(o.operation), grouped(o.measured), grouped(o.planned),
                           ratio(o.measured, o.planned)));
  }
}

void write_planned_json(const kiv_package::PlannedAgainstMeasured& planned, rapidjson::Writer<OutputBuffer>& w) {
  using kiv_package::PlannedOperation;
  using Writer = rapidjson::Writer<OutputBuffer>;
  // The ratio is computed as each record is written and takes its place right behind `measured`.
  const auto with_ratio = after<&PlannedOperation::measured>([](Writer& w, const PlannedOperation& o) {
    json_key(w, "ratio"), w.Double(ratio(o.measured, o.planned));
  });
  write_result_json(w, planned,
                    written_as<&kiv_package::PlannedAgainstMeasured::operations>(
                        [&](Writer& w, const std::vector<PlannedOperation>& operations) {
                          write_result_array(w, operations, with_ratio);
                        }));
}

}  // namespace kivpkg
