// kivpkg report PACKAGE -o FILE [--samples BUFFER... --clock-mhz F [--baseline BUFFER... [--baseline-package P]]]
//                [--memory DIR [--base ADDRESS] [--fill BYTE]] [--size-baseline OLD]

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kiv_package/compare_profiles.hpp>
#include <kiv_package/lint.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/render/report_html.hpp"
#include "kivpkg/support/clock_option.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/exit_status.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/support/profile_buffer_file.hpp"
#include "kivpkg/support/size_input.hpp"
#include "kivpkg/support/triage_options.hpp"

namespace kivpkg {

namespace {

// Gathers everything asked about one package into a single HTML page. The action checks the
// command line, opens the output, reads the package without insisting that it validates, and then
// builds each optional part in turn: findings, runs, comparison, triage and older sizes. These
// stay in locals that the page writer gets by reference or pointer, so they must live until it
// returns. An input that cannot be read ends the command before the page is written, whereas a
// package that decodes but has errors is still drawn and fails the command only at the end.
struct ReportOptions {
  std::string package;
  std::string output;
  std::vector<std::string> samples;  // the first is the run the "Profile run" section shows
  std::optional<double> clock_mhz;
  std::vector<std::string> baseline;
  std::string baseline_package;
  std::string memory;
  std::uint32_t base = 0x4c000;
  std::optional<std::uint32_t> fill;  // 0 to 255
  std::string size_baseline;
};

}  // namespace

Action add_report_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "report",
      "Write a self-contained HTML report of a package: summary, tile memory heatmap and map, "
      "where memory goes, bindings, host exchange, profile plans; a run, a comparison and triage "
      "with the options below");
  auto options = std::make_shared<ReportOptions>();
  command->add_option("PACKAGE", options->package, "Package to report on, - for standard input")->required();
  command->add_option("-o,--output", options->output, "HTML file to write; - for standard output")
      ->required();
  auto* clock = command->add_option("--clock-mhz", options->clock_mhz, "Device clock in MHz, for --samples")
                    ->check(kClockMhz);
  auto* samples = command
                      ->add_option("--samples", options->samples,
                                   "Profile buffer of a run of these plans: adds a \"Profile run\" section (of "
                                   "the first); with --baseline give it once per run, all compared")
                      ->allow_extra_args(false)  // one buffer an occurrence: PACKAGE may follow it, as ever
                      ->needs(clock);
  // Samples and clock need each other, and a baseline needs samples, so the action may dereference
  // clock_mhz whenever it has samples or a baseline. Loosening one of these ties would leave those
  // dereferences without a value.
  clock->needs(samples);
  auto* baseline = command
                       ->add_option("--baseline", options->baseline,
                                    "Profile buffer of a baseline run, once per run: adds a \"Compared with "
                                    "baseline\" section")
                       ->needs(samples);
  command->add_option("--baseline-package", options->baseline_package,
                      "Package the --baseline runs followed (default PACKAGE)")
      ->needs(baseline);
  auto* memory = command->add_option("--memory", options->memory,
                                     "Directory of the run's tile memory dumps tile-N.bin: adds a \"Triage\" section");
  // The default is given as text so that the help shows it in hexadecimal rather than as 311296.
  // Nothing ties this text to the initialiser of base, so the two must be changed together.
  add_number_option(*command, "--base", options->base, "Tile address of each dump's first byte, for --memory")
      ->default_str("0x4c000")
      ->needs(memory);
  add_fill_option(*command, options->fill)->needs(memory);
  command->add_option("--size-baseline", options->size_baseline,
                      "Older package: \"Where memory goes\" shows what grew since")
      ->option_text("OLD");
  return [options]() -> int {
    std::vector<std::string_view> named{options->package, options->baseline_package};
    named.insert(named.end(), options->samples.begin(), options->samples.end());
    named.insert(named.end(), options->baseline.begin(), options->baseline.end());
    named.push_back(options->size_baseline);
    refuse_standard_input_twice(named);
    // As profile: several runs are there to be compared.
    if (options->samples.size() > 1 && options->baseline.empty()) {
      throw UsageError("several --samples are compared with a baseline: add --baseline BUFFER");
    }
    // Lists the paths this run will read, for the output to know before it is opened. Optional
    // paths left unset are kept out; a new option that reads a file belongs here and in the
    // standard input check above.
    CommandInputs inputs{.files = {options->package}, .dump_folders = {}};
    inputs.files.insert(inputs.files.end(), options->samples.begin(), options->samples.end());
    if (!options->baseline_package.empty()) inputs.files.push_back(options->baseline_package);
    inputs.files.insert(inputs.files.end(), options->baseline.begin(), options->baseline.end());
    if (!options->memory.empty()) inputs.dump_folders.push_back(options->memory);
    if (!options->size_baseline.empty()) inputs.files.push_back(options->size_baseline);
    Output out(options->output, inputs);
    // Tested before the package is read, so an output that cannot be opened costs no work.
    if (!out.open()) return kFailure;
    auto input = open_package(options->package);
    // A failure to open is wrapped in the same expected type as a failure to decode, so the one
    // test below handles both. The input is moved from on either path and must not be used again.
    auto package = input ? kiv_package::read_unvalidated(std::move(*input))
                         : std::expected<kiv_package::UnvalidatedPackage, kiv_package::PackageError>(
                               std::unexpected(std::move(input.error())));
    // A package that does not even decode has nothing to draw.
    if (!package) {
      report_failure(options->package, package.error().message_after_path());
      return kFailure;
    }
    // One that decodes but does not validate is drawn under its findings. A valid one is not
    // linted: its report is the same as ever and costs no more.
    std::vector<kiv_package::Finding> findings;
    if (!kiv_package::check_accepted(*package)) {
      findings = kiv_package::lint(*package);
    }
    // Refers into package, which must therefore stay in place until the page is written.
    const kiv_package::Application& app = package->application;
    std::vector<kiv_package::ProfileReport> runs;
    if (!options->samples.empty()) {
      auto read = read_runs(app, options->samples, kiv_package::Clock::megahertz(*options->clock_mhz));
      if (!read) return kFailure;
      runs = std::move(*read);
      // Pairs each report with its buffer's name by position, which relies on read_runs giving one
      // report per sample in the order given.
      for (std::size_t r = 0; r < runs.size(); ++r) warn_of_profile(options->samples[r], runs[r]);
    }
    // The section and the triage show one run: the first.
    const kiv_package::ProfileReport* run = runs.empty() ? nullptr : &runs.front();
    std::optional<kiv_package::ProfileComparison> comparison;
    if (!options->baseline.empty()) {
      const kiv_package::Clock clock = kiv_package::Clock::megahertz(*options->clock_mhz);
      // Without a package of their own, the baseline runs are read against the reported package,
      // even if that one does not validate.
      const kiv_package::Application* baseline_app = &app;
      if (!options->baseline_package.empty()) {
        baseline_app = read_package(options->baseline_package);
        if (!baseline_app) return kFailure;
      }
      const auto baseline_runs = read_runs(*baseline_app, options->baseline, clock);
      if (!baseline_runs) return kFailure;
      auto compared = kiv_package::compare_profiles({*baseline_app, *baseline_runs}, {app, runs});
      if (!compared) {
        report_failure(options->samples.front(), compared.error().detail());
        return kFailure;
      }
      comparison = std::move(*compared);
    }
    // Tile memory is compared with what loading the package puts there, which only a package
    // that validates says for sure.
    const bool loadable = std::ranges::none_of(
        findings, [](const kiv_package::Finding& f) { return f.severity == kiv_package::Severity::Error; });
    std::optional<kiv_package::Triage> triage;
    // Only a note: the rest of the report is still written, without this section. A triage that is
    // attempted and fails, below, ends the command instead.
    if (!options->memory.empty() && !loadable) {
      report_failure(options->memory, "note: no \"Triage\" section for a package that does not validate");
    }
    if (!options->memory.empty() && loadable) {
      triage = triage_folder(app, options->memory, options->base, options->fill, run);
      if (!triage) return kFailure;
      // The page is read later, if at all: the doubt is said now too, as a profile's is.
      for (const std::string& warning : triage->warnings) report_failure("warning: " + options->memory, warning);
    }
    std::optional<kiv_package::SizeAttribution> size_baseline;
    if (!options->size_baseline.empty()) {
      size_baseline = read_size_attribution(options->size_baseline);
      if (!size_baseline) return kFailure;
    }
    // Each optional part is passed as a pointer, null when it was not asked for or, for triage,
    // was skipped.
    write_report_html(app, options->package, out.stream(), run, findings,
                      comparison ? &*comparison : nullptr, triage ? &*triage : nullptr,
                      size_baseline ? &*size_baseline : nullptr);
    const int status = out.finish();
    // Looked up after finish, so the page is complete before the command fails. The first error in
    // the list is the one named: with a warning followed by two errors, that is the second
    // finding. With no error, the write status decides.
    const auto error = std::ranges::find(findings, kiv_package::Severity::Error,
                                         &kiv_package::Finding::severity);
    if (error == findings.end()) return status;
    report_failure(options->package, error->error.message() + "; the report lists its findings");
    return kFailure;
  };
}

}  // namespace kivpkg
