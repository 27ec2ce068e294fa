// kivpkg lint [-j N] [--json] [--max-usage PCT] [--Werror] [--ignore RULE]... PATH...: every
// problem of every package at once.

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <kiv_package/lint.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/render/findings.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/in_order.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/support/package_paths.hpp"

namespace kivpkg {
namespace {

using kiv_package::Finding;
using kiv_package::Severity;

// Checks a list of packages, several at a time, and prints what is wrong with each. The action
// expands the paths into packages and gives run_in_order two callbacks: one runs lint_file on a
// path, the other counts and prints the findings that came back. A package that cannot be opened
// or linted becomes a finding as well, so it takes the same route as the rest and does not stop
// the run. The counts then decide the closing line and, with the result of the write, the exit
// status.
struct Options {
  std::vector<std::string> paths;
  // hardware_concurrency() may return 0 when the number of cores is not known; the max keeps at
  // least one job.
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  bool json = false;
  std::optional<double> max_usage;
  bool werror = false;
  std::vector<std::string> ignored;
};

// Turns a failure into an ordinary finding of severity Error, so it is printed and counted like
// the others and fails the run.
Finding unreadable(kiv_package::PackageError error) {
  // The message has to be taken before error is moved into the finding.
  std::string detail = error.message();
  return Finding{"unreadable", Severity::Error, "package", std::move(error), std::move(detail)};
}

std::vector<Finding> lint_file(const std::string& path, const Options& options) {
  // The package is dropped on return, so a worker holds at most one at a time.
  try {
    auto input = open_package(path);
    if (!input) return {unreadable(std::move(input.error()))};
    auto findings = kiv_package::lint(std::move(*input), {.max_usage_percent = options.max_usage});
    if (!findings) return {unreadable(std::move(findings.error()))};
    // Dropped findings are not counted later either, so ignoring a rule also stops it from failing
    // the run. An unreadable package has already returned above and does not pass through this
    // filter.
    std::erase_if(*findings, [&](const Finding& f) {
      return std::ranges::find(options.ignored, f.rule) != options.ignored.end();
    });
    // *findings names an object inside the expected, so without the move the whole vector would be
    // copied.
    return std::move(*findings);
  } catch (const std::exception& e) {
    // Out of memory on one package fails that package, not the whole run.
    return {unreadable(kiv_package::PackageError::invalid(e.what()))};
  }
}

// With "error" and "errors", 1 gives "1 error" while 0 gives "0 errors".
std::string count(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

Action add_lint_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "lint", "Report every problem of packages at once; folders are searched for *.kivpkg files");
  auto options = std::make_shared<Options>();
  std::vector<std::string> rule_ids;
  for (const auto& rule : kiv_package::lint_rules()) rule_ids.emplace_back(rule.id);
  command->add_flag("--json", options->json, "One JSON object per package per line");
  command
      ->add_option("--max-usage", options->max_usage,
                   "Warn about tiles whose memory is more than PCT percent used")
      ->option_text("PCT")
      ->check(percent_validator());
  command->add_flag("--Werror", options->werror, "Fail on warnings too");
  // One rule per --ignore: otherwise the option would swallow the package paths after it.
  command->add_option("--ignore", options->ignored, "Leave out the findings of RULE (repeatable)")
      ->allow_extra_args(false)
      ->option_text("RULE")
      ->check(CLI::IsMember(rule_ids));
  add_number_option(*command, "-j,--jobs", options->jobs, "Packages read at a time (default: cores)",
                    1, 1024)
      ->capture_default_str();
  command->add_option("PATH", options->paths, "Package files or folders, - for standard input")
      ->required();

  return [options]() -> int {
    const std::vector<std::string> packages = expand_package_paths(options->paths);
    Output out;
    std::size_t errors = 0;
    std::size_t warnings = 0;
    run_in_order(
        packages, options->jobs,
        [&](const std::string& path) { return lint_file(path, *options); },
        [&](const std::string& path, const std::vector<Finding>& findings) {
          for (const Finding& finding : findings) {
            // Whatever is not an Error counts as a warning. The counters and the stream have no
            // lock, so this callback must not run for two packages at once.
            ++(finding.severity == Severity::Error ? errors : warnings);
          }
          if (options->json) {
            out.stream() << findings_json_line(path, findings);
          } else {
            for (const Finding& finding : findings) out.stream() << finding_line(path, finding);
          }
        });
    // Left out with --json, where each line of the output has to be a JSON object.
    if (!options->json) {
      out.stream() << fmt::format("{}, {} in {}\n", count(errors, "error", "errors"),
                               count(warnings, "warning", "warnings"),
                               count(packages.size(), "package", "packages"));
    }
    const int status = out.finish();
    // Two warnings and no error pass without --Werror and fail with it. When the findings do not
    // fail the run, a failed write still can, through status.
    const bool failed = errors != 0 || (options->werror && warnings != 0);
    return failed ? kFailure : status;
  };
}

}  // namespace kivpkg
