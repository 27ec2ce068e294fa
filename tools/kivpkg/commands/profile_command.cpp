// kivpkg profile PACKAGE BUFFER --clock-mhz F [--json] [--top N]: what each tile did in a run,
// from the profile buffer the device wrote.
// kivpkg profile PACKAGE BUFFER... --baseline BUFFER... [--baseline-package P] [--fail-above PCT]:
// what got faster or slower against the baseline's runs.

#include <cmath>
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <kiv_package/compare_profiles.hpp>
#include <kiv_package/error.hpp>
#include <kiv_package/planned_cycles.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/render/planned_text.hpp"
#include "kivpkg/render/profile_comparison.hpp"
#include "kivpkg/render/profile_text.hpp"
#include "kivpkg/support/clock_option.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/support/output_buffer.hpp"
#include "kivpkg/support/profile_buffer_file.hpp"

namespace kivpkg {

namespace {

// Turns saved profile buffers into a report on one run, or into a comparison with a baseline's
// runs that can also fail on a slowdown. The parsed options are shared with an action that first
// refuses standard input named twice, then picks the path by whether a baseline was given. Both
// paths read a package before the buffers that are matched to its plans, and give up at the first
// input that fails, before anything is written. The comparison settles its slowdown verdict before
// writing and turns it into the exit status afterwards.
struct ProfileCommandOptions {
  std::string package;
  std::vector<std::string> buffers;
  double clock_mhz = 0;
  bool json = false;
  std::size_t top = 10;
  std::vector<std::string> baseline;
  std::string baseline_package;
  std::optional<double> fail_above;
};

// --fail-above: a percentage of 0 or more; a slowdown can be several times the baseline.
const CLI::Validator kPercentOrMore(
    [](std::string& text) -> std::string {
      // An empty return string tells CLI11 that the value is accepted. Conversion alone is not
      // enough: "inf" and "nan" can convert to a double, and a NaN would slip past value < 0,
      // hence the separate test for finite. So 250 passes, while -1 is refused.
      double value = 0;
      if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) || value < 0) {
        return "must be a percentage of 0 or more, not " + text;
      }
      return {};
    },
    "PCT");

int profile_one(const ProfileCommandOptions& options) {
  const auto app = read_package(options.package);
  if (!app) return kFailure;
  const auto report = read_runs(*app, options.buffers, kiv_package::Clock::megahertz(options.clock_mhz));
  if (!report) return kFailure;
  // The option demands at least one buffer and the action refuses several without a baseline, so
  // the first report is the only run.
  const kiv_package::ProfileReport& run = report->front();
  warn_of_profile(options.buffers.front(), run);
  Output output;
  OutputBuffer out(output.stream());
  if (options.json) {
    write_profile_json(*app, run, out);
  } else {
    write_profile_text(*app, run, options.top, out);
    // A report profile_report made of these plans is always one of them. A run in which no
    // tile began has been said in one line already.
    const bool began = std::ranges::any_of(run.tiles, [](const auto& tile) { return !tile.steps.empty(); });
    if (began) {
      if (const auto planned = kiv_package::planned_against_measured(*app, run, options.top)) {
        write_planned_text(*planned, options.top, out);
      }
    }
  }
  // Flushed by hand because the buffer is still alive when finish is called on the output beneath
  // it.
  out.Flush();
  return output.finish();
}

int compare(const ProfileCommandOptions& options) {
  const kiv_package::Clock clock = kiv_package::Clock::megahertz(options.clock_mhz);
  const auto app = read_package(options.package);
  if (!app) return kFailure;
  const auto* baseline_app = app;
  // Unless another package is named, the baseline runs are read against the one already loaded.
  // The paths are compared as text, so two spellings of one file are read twice.
  if (!options.baseline_package.empty() && options.baseline_package != options.package) {
    baseline_app = read_package(options.baseline_package);
    if (!baseline_app) return kFailure;
  }
  const auto baseline = read_runs(*baseline_app, options.baseline, clock);
  if (!baseline) return kFailure;
  const auto candidate = read_runs(*app, options.buffers, clock);
  if (!candidate) return kFailure;
  // The baseline goes first and the candidate second, each list of runs beside the package it was
  // read with. Swapping the pairs would turn faster into slower.
  const auto comparison = kiv_package::compare_profiles({*baseline_app, *baseline}, {*app, *candidate});
  if (!comparison) {
    report_failure(options.package, comparison.error().detail());
    return kFailure;
  }
  // Judged before the comparison is written, so that the output can say which way.
  std::optional<kiv_package::Slowdowns> slower;
  if (options.fail_above) {
    auto judged = kiv_package::slower_than(*comparison, *options.fail_above);
    if (!judged) {
      report_failure("--fail-above", judged.error().detail());
      return kUsage;
    }
    slower = std::move(*judged);
  }
  // Points into slower, which must stay alive and unmoved until the writing is done. Null means
  // that no limit was asked for.
  const kiv_package::Slowdowns* gate = slower ? &*slower : nullptr;
  Output output;
  {
    // The inner scope ends the buffer's life before finish is called on the output beneath it.
    OutputBuffer out(output.stream());
    if (options.json) {
      write_comparison_json(*comparison, clock, gate, out);
    } else {
      write_comparison_text(*comparison, clock, options.top, gate, out);
    }
  }
  // A failed write is returned before the verdict is looked at, so a slowdown is reported only
  // once the comparison has been delivered.
  if (const int status = output.finish(); status != kSuccess) return status;
  // Two cases succeed: no limit was given, or one was given and neither the span nor an operation
  // passed it.
  if (!slower || (!slower->span && slower->operations.empty())) return kSuccess;
  std::string which = slower->span ? "the span (" + change_percent(comparison->span.ratio) + ")" : "";
  // The separator depends on what is already in the text, not on the loop position: with a slower
  // span the first operation gets a comma, and with operations a and b alone only b does.
  for (const kiv_package::CycleComparison& operation : slower->operations) {
    which += fmt::format("{}operation {} ({})", which.empty() ? "" : ", ", kiv_package::quote_debug(operation.name),
                         change_percent(operation.ratio));
  }
  report_failure("--fail-above", fmt::format("slower than the baseline by more than {}%{}: {}", *options.fail_above,
                                             slower->judged_change ? "" : " beyond the noise", which));
  return kFailure;
}

}  // namespace

Action add_profile_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "profile",
      "Match the profile buffer a run left to the package's profile plans: time per step kind, "
      "the costliest operations, the slowest tiles, the tiles that did not finish and the plan's "
      "own cycles beside the measured ones. With --baseline: what got faster or slower");
  auto options = std::make_shared<ProfileCommandOptions>();
  command->add_option("PACKAGE", options->package, "Package whose profile plans the run followed")
      ->required();
  command
      ->add_option("BUFFER", options->buffers,
                   "Profile buffer saved from the device; - for standard input. Several runs only with --baseline")
      ->required();
  command->add_option("--clock-mhz", options->clock_mhz, "Device clock in MHz")
      ->required()
      ->check(kClockMhz);
  command->add_flag("--json", options->json, "Write one JSON object with every step sample (every figure with --baseline)");
  add_bound_option(*command, "--top", options->top, "Operations and tiles to list, 0 for all (default 10)");
  auto* baseline = command->add_option(
      "--baseline", options->baseline,
      "Profile buffer of a run to compare with; give it once per run (three runs a side tell change from noise)");
  command->add_option("--baseline-package", options->baseline_package,
                      "Package the --baseline runs followed (default PACKAGE); operations are matched by name")
      ->needs(baseline);
  command->add_option("--fail-above", options->fail_above,
                      "Exit 1 when the span or an operation got slower, beyond the noise, by more than PCT% of "
                      "its baseline (with one run on a side, by the change itself)")
      ->check(kPercentOrMore)
      ->needs(baseline);

  return [options]() -> int {
    std::vector<std::string_view> inputs{options->package, options->baseline_package};
    inputs.insert(inputs.end(), options->buffers.begin(), options->buffers.end());
    inputs.insert(inputs.end(), options->baseline.begin(), options->baseline.end());
    refuse_standard_input_twice(inputs);
    // The baseline alone chooses the mode. Several buffers without one are a usage error, since
    // profile_one would show the first and drop the rest.
    if (options->baseline.empty()) {
      if (options->buffers.size() > 1) {
        throw UsageError("several BUFFERs are compared with a baseline: add --baseline BUFFER");
      }
      return profile_one(*options);
    }
    return compare(*options);
  };
}

}  // namespace kivpkg
