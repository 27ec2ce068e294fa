// kivpkg report PACKAGE -o FILE

#include <memory>
#include <string>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/stream_output.hpp"
#include "kivpkg/render/report_html.hpp"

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
    const auto app = read_package(options->package);
    if (!app) return static_cast<int>(kFailure);
    return stream_output(options->output, [&](std::ostream& out) {
      write_report_html(*app, options->package, out);
    });
  };
}

}  // namespace kivpkg
