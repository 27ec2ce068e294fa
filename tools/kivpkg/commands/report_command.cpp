// kivpkg report PACKAGE -o FILE

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <kiv_package/lint.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/render/report_html.hpp"
#include "kivpkg/support/command_support.hpp"

namespace kivpkg {

namespace {

struct ReportOptions {
  std::string package;
  std::string output;
};

}  // namespace

Action add_report_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "report",
      "Write a self-contained HTML report of a package: summary, tile memory heatmap and map, "
      "bindings, host exchange, profile plans");
  auto options = std::make_shared<ReportOptions>();
  command->add_option("PACKAGE", options->package, "Package to report on, - for standard input")->required();
  command->add_option("-o,--output", options->output, "HTML file to write; - for standard output")
      ->required();
  return [options]() -> int {
    Output out(options->output, options->package);
    if (!out.open()) return kFailure;
    auto input = open_package(options->package);
    auto package = input ? kiv_package::read_unvalidated(std::move(*input))
                         : std::expected<kiv_package::UnvalidatedPackage, kiv_package::PackageError>(
                               std::unexpected(std::move(input.error())));
    // A package that does not even decode has nothing to draw.
    if (!package) {
      report_failure(options->package, package.error().debug());
      return kFailure;
    }
    // One that decodes but does not validate is drawn under its findings. A valid one is not
    // linted: its report is the same as ever and costs no more.
    const kiv_package::PackageHeader accepted{kiv_package::kSchemaVersion,
                                              std::string(kiv_package::kTarget),
                                              kiv_package::kTileMemoryBase,
                                              kiv_package::kTileMemorySize};
    std::vector<kiv_package::Finding> findings;
    if (package->header != accepted || !package->application.validate()) {
      findings = kiv_package::lint(*package);
    }
    write_report_html(package->application, options->package, out.stream(), findings);
    const int status = out.finish();
    const auto error = std::ranges::find(findings, kiv_package::Severity::Error,
                                         &kiv_package::Finding::severity);
    if (error == findings.end()) return status;
    report_failure(options->package, error->error.debug() + "; the report lists its findings");
    return kFailure;
  };
}

}  // namespace kivpkg
