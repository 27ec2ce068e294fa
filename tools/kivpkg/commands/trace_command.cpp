// kivpkg trace [--clock-mhz F] PACKAGE -o FILE

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/render/trace_json.hpp"

namespace kivpkg {

namespace {

struct TraceCommandOptions {
  std::string package;
  std::string output;
  std::optional<double> clock_mhz;
};

// A clock is a finite frequency above zero; anything else would make every time inf or nan.
const CLI::Validator kFrequency(
    [](std::string& text) -> std::string {
      double value = 0;
      if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) || value <= 0) {
        return "must be a frequency in MHz above 0, not " + text;
      }
      return {};
    },
    "MHZ");

}  // namespace

Action add_trace_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "trace",
      "Write the profile plans as a timeline in the Trace Event Format (Perfetto, the browser's "
      "trace viewer): one track per tile, one event per exchange activity");
  auto options = std::make_shared<TraceCommandOptions>();
  command->add_option("PACKAGE", options->package, "Package whose profile plans to write, - for standard input")
      ->required();
  command->add_option("-o,--output", options->output, "JSON file to write; - for standard output")
      ->required();
  command
      ->add_option("--clock-mhz", options->clock_mhz,
                   "Device clock in MHz: times are cycles / F microseconds. Without it one cycle "
                   "is shown as one microsecond")
      ->check(kFrequency);
  return [options]() -> int {
    Output out(options->output, options->package);
    if (!out.open()) return kFailure;
    const auto app = read_package(options->package);
    if (!app) return kFailure;
    const TraceCounts counts = write_trace_json(*app, {.clock_mhz = options->clock_mhz}, out.stream());
    const int status = out.finish();
    if (status == kSuccess && counts.backward_activities > 0) {
      fmt::print(stderr,
                 "kivpkg: warning: {}: {} exchange {} before {} start; written with zero "
                 "duration\n",
                 options->package, counts.backward_activities,
                 counts.backward_activities == 1 ? "activity ends" : "activities end",
                 counts.backward_activities == 1 ? "its" : "their");
    }
    return status;
  };
}

}  // namespace kivpkg
