#include "kivpkg/render/planned_text.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <kiv_package/error.hpp>

#include "kivpkg/render/json_out.hpp"
#include "kivpkg/render/profile_text.hpp"

namespace kivpkg {

namespace {

double ratio(std::uint64_t measured, std::uint64_t planned) {
  return static_cast<double>(measured) / static_cast<double>(planned);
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
  out.append("           planned          measured  measured ÷ planned    steps\n");
  for (std::size_t i = 0; i < shown; ++i) {
    const kiv_package::PlannedOperation& o = operations[i];
    out.append(fmt::format("  {:>16}  {:>16}  {:>18.2f}  {:>7}  {}\n", grouped({o.planned, o.capped}),
                           grouped({o.measured, o.capped}), ratio(o.measured, o.planned), grouped(o.steps),
                           kiv_package::quote_debug(o.operation)));
  }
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
  w.StartObject();
  json_key(w, "operations"), w.StartArray();
  for (const kiv_package::PlannedOperation& o : planned.operations) {
    w.StartObject();
    json_key(w, "operation"), json_text(w, o.operation);
    json_key(w, "planned"), w.Uint64(o.planned);
    json_key(w, "measured"), w.Uint64(o.measured);
    json_key(w, "ratio"), w.Double(ratio(o.measured, o.planned));
    json_key(w, "steps"), w.Uint64(o.steps);
    json_key(w, "capped"), w.Bool(o.capped);
    w.EndObject();
  }
  w.EndArray();
  json_key(w, "overruns"), w.Uint64(planned.overruns);
  json_key(w, "worst"), w.StartArray();
  for (const kiv_package::StepOverrun& o : planned.worst) {
    w.StartObject();
    json_key(w, "physical_tile"), w.Uint(o.physical_tile);
    json_key(w, "local_index"), w.Uint(o.local_index);
    json_key(w, "operation"), json_text(w, o.operation);
    json_key(w, "planned"), w.Uint64(o.planned);
    json_key(w, "measured"), w.Uint64(o.measured);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

}  // namespace kivpkg
