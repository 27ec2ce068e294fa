// kivpkg triage PACKAGE --memory DIR [--base ADDRESS] [--samples BUFFER --clock-mhz F] [--fill BYTE]
// [--json] [--tiles]: how each tile ended a run that went wrong, from its memory dump and the
// profile buffer. Exit 0 when every tile finished, 1 when one did not or a file fails.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kiv_package/triage.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/render/triage_text.hpp"
#include "kivpkg/support/clock_option.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/support/output_buffer.hpp"
#include "kivpkg/support/profile_buffer_file.hpp"
#include "kivpkg/support/triage_options.hpp"

namespace kivpkg {

namespace {

// Registers the triage subcommand and returns the action that judges how a run ended. The action
// reads the package, then the profile buffer if one is named, and hands both to triage_folder with
// the folder of dumps. The result goes out as JSON or text through one buffer. The exit status
// joins two questions, whether the report was written and whether the tiles finished, so a
// complete report can still end in failure.
struct TriageOptions {
  std::string package;
  std::string memory;
  // The default is spelled again as text where --base is registered; change both together.
  std::uint32_t base = 0x4c000;
  std::string samples;
  std::optional<double> clock_mhz;
  // Left empty when no fill is given, and passed on that way rather than as 0, which is a valid
  // byte.
  std::optional<std::uint32_t> fill;  // 0 to 255
  bool json = false;
  bool tiles = false;
};

}  // namespace

Action add_triage_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "triage",
      "Say how each tile ended a run that went wrong: its state and program counter from its memory "
      "dump, the step it was in from the profile buffer, and whether it wrote its outputs");
  auto options = std::make_shared<TriageOptions>();
  command->add_option("PACKAGE", options->package, "Package the run loaded; - for standard input")->required();
  command->add_option("--memory", options->memory,
                      "Directory of tile memory dumps tile-N.bin (as image --all writes them)")
      ->required();
  add_number_option(*command, "--base", options->base, "Tile address of each dump's first byte")
      ->default_str("0x4c000");
  auto* clock = command->add_option("--clock-mhz", options->clock_mhz, "Device clock in MHz, for --samples")
                    ->check(kClockMhz);
  auto* samples = command
                      ->add_option("--samples", options->samples,
                                   "Profile buffer of the run: adds the step each tile was in")
                      ->needs(clock);
  // Together with the needs above, this ties the two options both ways: either one alone is
  // refused. It stands apart because clock is registered before samples exists.
  clock->needs(samples);
  add_fill_option(*command, options->fill);
  command->add_flag("--json", options->json, "Write one JSON object with every tile and group");
  command->add_flag("--tiles", options->tiles, "Add a line per tile");

  return [options]() -> int {
    refuse_standard_input_twice({options->package, options->samples});
    const auto app = read_package(options->package);
    if (!app) return kFailure;
    // Outlives the block below because triage_folder takes a pointer to it, or null without a
    // buffer.
    std::optional<kiv_package::ProfileReport> run;
    if (!options->samples.empty()) {
      // The clock has a value here, since the parser refuses --samples without it.
      auto report = read_profile_report(*app, options->samples, kiv_package::Clock::megahertz(*options->clock_mhz));
      if (!report) {
        report_failure(options->samples, report.error().detail());
        return kFailure;
      }
      // A buffer never written makes every tile look hung: said first, as profile says it.
      warn_of_profile(options->samples, *report);
      run = std::move(*report);
    }
    const auto result = triage_folder(*app, options->memory, options->base, options->fill, run ? &*run : nullptr);
    if (!result) return kFailure;
    // Made only after the triage succeeded, so an input that fails leaves no partial report on
    // standard output.
    Output output;
    OutputBuffer out(output.stream());
    if (options->json) {
      write_triage_json(*result, out);
    } else {
      // --tiles reaches the text form only; the JSON is the same with or without it.
      write_triage_text(*app, *result, options->tiles, out);
    }
    // The buffered end of the report must reach the stream before finish() judges the writing.
    out.Flush();
    const int status = output.finish();
    // Reads as (not written or not all finished) ? kFailure : kSuccess, so any other status from
    // finish() is folded into kFailure.
    return status != kSuccess || !result->all_finished ? kFailure : kSuccess;
  };
}

}  // namespace kivpkg
