// kivpkg profile PACKAGE BUFFER --clock-mhz F [--json] [--top N]: what each tile did in a run,
// from the profile buffer the device wrote.

#include <iostream>
#include <memory>
#include <string>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/render/profile_text.hpp"
#include "kivpkg/support/clock_option.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/support/output_buffer.hpp"
#include "kivpkg/support/profile_buffer_file.hpp"

namespace kivpkg {

namespace {

// Matches the profile buffer of a run against the plans in its package and writes the resulting
// report as text or JSON. The clock goes into building the report and not into the writers, so
// both forms start from the same figures.
struct ProfileCommandOptions {
  std::string package;
  std::string buffer;
  double clock_mhz = 0;
  bool json = false;
  std::size_t top = 10;
};

}  // namespace

Action add_profile_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "profile",
      "Match the profile buffer a run left to the package's profile plans: time per step kind, "
      "the costliest operations, the slowest tiles and the tiles that did not finish");
  auto options = std::make_shared<ProfileCommandOptions>();
  command->add_option("PACKAGE", options->package, "Package whose profile plans the run followed")
      ->required();
  command->add_option("BUFFER", options->buffer, "Profile buffer saved from the device; - for standard input")
      ->required();
  command->add_option("--clock-mhz", options->clock_mhz, "Device clock in MHz")
      ->required()
      ->check(kClockMhz);
  command->add_flag("--json", options->json, "Write one JSON object with every step sample");
  // Limits the text form only; the JSON writer is not given this number.
  add_number_option(*command, "--top", options->top, "Operations and tiles to list (default 10)");

  return [options]() -> int {
    // Standard input can be read through just once, so the package and the buffer cannot both come
    // from it.
    refuse_standard_input_twice({options->package, options->buffer});
    const auto app = read_package(options->package);
    if (!app) return kFailure;
    const auto report = read_profile_report(*app, options->buffer, kiv_package::Clock::megahertz(options->clock_mhz));
    if (!report) {
      // The package has been read by now, so the failure is reported under the name of the buffer.
      report_failure(options->buffer, input_message(report.error()));
      return kFailure;
    }
    Output output;
    // Writes into the stream that output owns, so output must be declared first and outlive it.
    OutputBuffer out(output.stream());
    if (options->json) {
      write_profile_json(*app, *report, out);
    } else {
      write_profile_text(*app, *report, options->top, out);
    }
    // Bytes still held in the buffer must reach the stream before finish() settles the exit
    // status.
    out.Flush();
    return output.finish();
  };
}

}  // namespace kivpkg
