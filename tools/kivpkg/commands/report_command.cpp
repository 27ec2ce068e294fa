// kivpkg report PACKAGE -o FILE

#include <memory>
#include <string>
#include <vector>

#include <kiv_package/input.hpp>
#include <kiv_package/lint.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/render/report_html.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/stream_output.hpp"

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
  command->add_option("PACKAGE", options->package, "Package to report on")->required();
  command->add_option("-o,--output", options->output, "HTML file to write; - for standard output")
      ->required();
  return [options] {
    const auto app = try_read_package(options->package);
    if (app) {
      return stream_output(options->output, [&](std::ostream& out) {
        write_report_html(*app, options->package, out);
      });
    }
    // A package that decodes but does not validate is still drawn, under its findings; one
    // that does not even decode has nothing to draw.
    if (app.error().kind() != kiv_package::PackageError::Kind::Invalid) {
      report_failure(options->package, app.error().debug());
      return static_cast<int>(kFailure);
    }
    auto input = kiv_package::FileInput::open(options->package);
    std::expected<kiv_package::UnvalidatedPackage, kiv_package::PackageError> package =
        std::unexpected(kiv_package::PackageError(std::make_error_code(std::errc::io_error)));
    if (input) {
      package = kiv_package::read_unvalidated(std::move(*input));
    } else {
      package = std::unexpected(kiv_package::PackageError(input.error()));
    }
    if (!package) {
      report_failure(options->package, package.error().debug());
      return static_cast<int>(kFailure);
    }
    const std::vector<kiv_package::Finding> findings = kiv_package::lint(*package);
    const int status = stream_output(options->output, [&](std::ostream& out) {
      write_report_html(package->application, options->package, out, findings);
    });
    report_failure(options->package, app.error().debug() + "; the report lists its findings");
    return status == kSuccess ? static_cast<int>(kFailure) : status;
  };
}

}  // namespace kivpkg
