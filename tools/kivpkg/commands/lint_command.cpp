// kivpkg lint [-j N] [--json] [--max-usage PCT] [--Werror] [--ignore RULE]... [--max-findings N]
// PATH...: every problem of every package at once, written as it is found.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include <kiv_package/lint.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/render/findings.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/support/ordered_text.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/support/package_paths.hpp"

namespace kivpkg {
namespace {

using kiv_package::Finding;
using kiv_package::Severity;

struct Options {
  std::vector<std::string> paths;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  bool json = false;
  std::optional<double> max_usage;
  bool werror = false;
  std::vector<std::string> ignored;
  std::optional<std::uint64_t> max_findings;  // per rule and package; 0 for all
};

constexpr std::uint64_t kTextMaxFindings = 100;

// The position of each rule in the rule table, for counting per rule.
std::size_t rule_index(std::string_view rule) {
  static const std::unordered_map<std::string_view, std::size_t> index = [] {
    std::unordered_map<std::string_view, std::size_t> map;
    const auto rules = kiv_package::lint_rules();
    for (std::size_t i = 0; i < rules.size(); ++i) map.emplace(rules[i].id, i);
    return map;
  }();
  const auto found = index.find(rule);
  return found == index.end() ? kiv_package::lint_rules().size() : found->second;
}

// Writes one package's findings as they come, up to the limit per rule, and counts them all.
class PackagePrinter final : public kiv_package::FindingSink {
 public:
  PackagePrinter(const std::string& path, const Options& options, OrderedText::Writer& out)
      : path_(path),
        options_(options),
        out_(out),
        limit_(options.max_findings.value_or(options.json ? 0 : kTextMaxFindings)),
        shown_(kiv_package::lint_rules().size() + 1),
        hidden_(shown_.size()),
        ignored_(shown_.size()) {
    for (const std::string& rule : options_.ignored) ignored_[rule_index(rule)] = true;
    if (options_.json) out_.write("{\"path\":" + json_string(path_) + ",\"findings\":[");
  }

  bool take(Finding finding) override {
    const std::size_t rule = rule_index(finding.rule);
    if (ignored(finding.rule, rule)) return true;
    ++(finding.severity == Severity::Error ? errors : warnings);
    if (full(rule)) {
      ++hidden_[rule];
      return true;
    }
    ++shown_[rule];
    if (!options_.json) {
      out_.write(finding_line(path_, finding));
    } else {
      if (any_) out_.write(",");
      out_.write(finding_json(finding));
    }
    any_ = true;
    return true;
  }

  // Past the limit, a finding is only counted: its texts need not be built.
  bool wants(std::string_view rule) override {
    const std::size_t index = rule_index(rule);
    return !ignored(rule, index) && !full(index);
  }
  bool count(std::string_view rule, Severity severity) override {
    const std::size_t index = rule_index(rule);
    if (ignored(rule, index)) return true;
    ++(severity == Severity::Error ? errors : warnings);
    ++hidden_[index];
    return true;
  }

  void unreadable(kiv_package::PackageError error) {
    std::string detail = error.message_after_path();
    take(Finding{"unreadable", Severity::Error, "package", std::move(error), std::move(detail)});
  }

  // The count of what the limit left out, per rule in rule order.
  void end() {
    const auto rules = kiv_package::lint_rules();
    if (!options_.json) {
      for (std::size_t i = 0; i < hidden_.size(); ++i) {
        if (hidden_[i] == 0) continue;
        // Every finding the library gives names a rule of the table; "other" is a safety net.
        if (i < rules.size()) {
          out_.write(more_findings_line(path_, rules[i].id, rules[i].severity, hidden_[i]));
        } else {
          out_.write(more_findings_line(path_, "other", Severity::Warning, hidden_[i]));
        }
      }
      return;
    }
    out_.write("]");
    bool first = true;
    for (std::size_t i = 0; i < hidden_.size(); ++i) {
      if (hidden_[i] == 0) continue;
      out_.write(first ? ",\"omitted\":{" : ",");
      first = false;
      out_.write(json_string(i < rules.size() ? rules[i].id : "other") + ":" +
                 std::to_string(hidden_[i]));
    }
    out_.write(first ? "}\n" : "}}\n");
  }

  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;

 private:
  const std::string& path_;
  const Options& options_;
  OrderedText::Writer& out_;
  std::uint64_t limit_;
  std::vector<std::uint64_t> shown_;
  std::vector<std::uint64_t> hidden_;
  std::vector<bool> ignored_;  // by rule index
  bool any_ = false;

  // A package that does not read has nothing else to say; leaving that out would pass it.
  bool ignored(std::string_view rule, std::size_t index) const {
    return index < ignored_.size() && ignored_[index] && rule != "unreadable";
  }
  bool full(std::size_t rule) const { return limit_ != 0 && shown_[rule] >= limit_; }
};

void lint_file(const std::string& path, const Options& options, PackagePrinter& printer) {
  // The package is dropped on return, so a worker holds at most one at a time.
  try {
    auto input = open_package(path);
    if (!input) return printer.unreadable(std::move(input.error()));
    auto done =
        kiv_package::lint(std::move(*input), printer, {.max_usage_percent = options.max_usage});
    if (!done) printer.unreadable(std::move(done.error()));
  } catch (const std::exception& e) {
    // Out of memory on one package fails that package, not the whole run.
    printer.unreadable(kiv_package::PackageError::invalid(e.what()));
  }
}

std::string count(std::uint64_t n, std::string_view one, std::string_view many) {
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

  add_bound_option(*command, "--max-findings", options->max_findings,
                    "Findings shown per rule and package, 0 for all (default: 100; with --json, "
                    "all)");

  return [options]() -> int {
    refuse_standard_input_twice(std::vector<std::string_view>(options->paths.begin(), options->paths.end()));
    if (const auto empty = folder_without_packages(options->paths)) {
      report_failure(*empty, "no packages (*.kivpkg) in this folder");
      return kUsage;
    }
    const std::vector<std::string> packages = expand_package_paths(options->paths);
    Output out;
    std::atomic<std::uint64_t> errors = 0;
    std::atomic<std::uint64_t> warnings = 0;
    OrderedText text(out.stream(), packages.size());
    text.run(packages, options->jobs, [&](const std::string& path, OrderedText::Writer& writer) {
      PackagePrinter printer(path, *options, writer);
      lint_file(path, *options, printer);
      printer.end();
      errors += printer.errors;
      warnings += printer.warnings;
    });
    if (!options->json) {
      out.stream() << fmt::format("{}, {} in {}\n", count(errors, "error", "errors"),
                                  count(warnings, "warning", "warnings"),
                                  count(packages.size(), "package", "packages"));
    }
    const int status = out.finish();
    const bool failed = errors != 0 || (options->werror && warnings != 0);
    return failed ? kFailure : status;
  };
}

}  // namespace kivpkg
