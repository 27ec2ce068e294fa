// kivpkg trace [--clock-mhz F] [--samples BUFFER] [--format json|perfetto] PACKAGE -o FILE

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <kiv_package/trace.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/support/clock_option.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/profile_buffer_file.hpp"

namespace kivpkg {

namespace {

// Registers the trace subcommand and returns the action that main runs once parsing has filled the
// shared options. The action goes from the cheapest refusal to the dearest work: it checks the
// inputs, opens the output, reads the package, reads a profile buffer against that package if one
// is named, and checks that the times fit. Only then does it write the timeline to the output's
// stream. The exit status comes from finishing that output, and a warning about odd activities
// leaves it as it is.
struct TraceCommandOptions {
  std::string package;
  std::string output;
  // Empty when no clock is given: times then stay in cycles, and a span that is too long is told
  // as a usage error.
  std::optional<double> clock_mhz;
  std::string samples;
  // Empty unless --format is given; the output's name then decides.
  std::string format;
};

}  // namespace

Action add_trace_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "trace",
      "Write the profile plans as a timeline: one track per tile, one event per step with its "
      "exchange activities; planned lengths, or with --samples what a run measured. In the Trace "
      "Event Format's JSON (Perfetto, the browser's trace viewer, speedscope), or in Perfetto's "
      "protobuf trace, several times smaller, for long runs");
  // The parser writes into this object and the action reads it after this function has returned,
  // so the lambda's copy of the pointer keeps it alive.
  auto options = std::make_shared<TraceCommandOptions>();
  command->add_option("PACKAGE", options->package, "Package whose profile plans to write, - for standard input")
      ->required();
  command->add_option("-o,--output", options->output,
                      "Trace file to write; - for standard output. A name ending .pftrace or "
                      ".perfetto-trace is written as Perfetto's protobuf trace unless --format says")
      ->required();
  // The action dereferences what trace_format_named returns without a test, so a word admitted
  // here must be one that function knows.
  command
      ->add_option("--format", options->format,
                   "json (the Trace Event Format) or perfetto (Perfetto's protobuf trace, times in "
                   "whole nanoseconds); without it, from the -o name, else json")
      ->check(CLI::IsMember({"json", "perfetto"}));
  auto* clock = command
      ->add_option("--clock-mhz", options->clock_mhz,
                   "Device clock in MHz: times are cycles / F microseconds. Without it one cycle "
                   "is shown as one microsecond in JSON, one nanosecond in perfetto")
      ->check(kClockMhz);
  // Because of needs(clock), the parser refuses --samples alone, which is why the action may
  // dereference clock_mhz whenever samples is not empty.
  command
      ->add_option("--samples", options->samples,
                   "Profile buffer of a run of these plans: steps where the device measured them "
                   "(needs --clock-mhz)")
      ->needs(clock);
  return [options]() -> int {
    refuse_standard_input_twice({options->package, options->samples});
    const std::vector<std::string> inputs{options->package, options->samples};
    Output out(options->output, inputs);
    // Tested before the package is read, so an output that cannot be opened costs no reading.
    if (!out.open()) return kFailure;
    const auto app = read_package(options->package);
    if (!app) return kFailure;
    // Declared outside the block because the timeline options point into it until write_trace
    // returns.
    std::optional<kiv_package::ProfileReport> samples;
    if (!options->samples.empty()) {
      auto report = read_profile_report(*app, options->samples, kiv_package::Clock::megahertz(*options->clock_mhz));
      if (!report) {
        report_failure(options->samples, report.error().detail());
        return kFailure;
      }
      // Must come before the move below, which empties the report.
      warn_of_profile(options->samples, *report);
      samples = std::move(*report);
    }
    // A null samples pointer means the planned lengths are drawn.
    const kiv_package::TimelineOptions trace{.clock_mhz = options->clock_mhz,
                                             .samples = samples ? &*samples : nullptr};
    // JSON numbers are exact to 2^53, and a viewer's times no further: past that, or not finite
    // at all, a time would be written wrong or not at all. Any clock the option accepts gives
    // finite times, so past 2^53 it is the run's span (or, without samples, the plans' offsets)
    // that is too long: the file's fault, not the option's.
    if (auto fits = kiv_package::check_timeline_times(*app, trace); !fits) {
      // A clock is the remedy here: 2^53 cycles at 1000 MHz are about 9.0e12 microseconds, far
      // below the limit. With a clock already given, the blame goes to the file that supplied the
      // times.
      if (!options->clock_mhz) {
        throw UsageError("this package's times pass 2^53 cycles, more than a trace holds without a clock; "
                         "give --clock-mhz");
      }
      report_failure(samples ? options->samples : options->package, fits.error().detail());
      return kFailure;
    }
    // An explicit --format wins over the name: `-o run.pftrace --format json` writes JSON.
    const kiv_package::TraceFormat format = options->format.empty()
                                                ? kiv_package::trace_format_of_name(options->output)
                                                : *kiv_package::trace_format_named(options->format);
    const kiv_package::TimelineCounts counts = kiv_package::write_trace(*app, trace, format, out.stream());
    const int status = out.finish();
    // Warns only once the trace is completely written, so a failed write is not followed by
    // remarks about its content.
    if (status == kSuccess && counts.backward_activities > 0) {
      // One gives "1 exchange activity ends before its start", three give "3 exchange activities
      // end before their start".
      const bool one = counts.backward_activities == 1;
      fmt::print(stderr, "kivpkg: warning: {}: {} exchange {} before {} start; written as {}\n",
                 options->package, counts.backward_activities, one ? "activity ends" : "activities end",
                 one ? "its" : "their", one ? "an instant event" : "instant events");
    }
    return status;
  };
}

}  // namespace kivpkg
