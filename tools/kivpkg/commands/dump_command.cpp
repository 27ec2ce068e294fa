// kivpkg dump [--json] [--with-data] [--no-validate] [-o FILE] PACKAGE: every record of a package.

#include <memory>
#include <string>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/render/dump.hpp"
#include "kivpkg/support/no_validate.hpp"
#include "kivpkg/support/output.hpp"

namespace kivpkg {

Action add_dump_command(CLI::App& app) {
  auto* command = app.add_subcommand("dump", "Print every record of a package");
  struct Options {
    std::string path;
    std::string output = "-";
    bool json = false;
    bool with_data = false;
    bool no_validate = false;
  };
  auto options = std::make_shared<Options>();
  command->add_flag("--json", options->json, "One JSON object (layout in docs/json.md)");
  command->add_flag("--with-data", options->with_data,
                    "Also the segment bytes, in base64 (size and SHA-256 are always shown)");
  add_no_validate_flag(*command, options->no_validate);
  command->add_option("-o,--output", options->output, "File to write; - for standard output")
      ->capture_default_str();
  command->add_option("PACKAGE", options->path, "Package file, - for standard input")->required();

  return [options]() -> int {
    Output out(options->output, options->path);
    if (!out.open()) return kFailure;
    const auto package = read_package_to_show(options->path, !options->no_validate);
    if (!package) return kFailure;
    // A failed write is the output's to report.
    options->json ? write_json_dump(*package, out.stream(), options->with_data)
                  : write_text_dump(*package, out.stream(), options->with_data);
    const int status = out.finish();
    // After the dump, so the errors are the last thing a person sees.
    const bool invalid = options->no_validate && report_validation_errors(options->path, *package);
    return invalid ? kFailure : status;
  };
}

}  // namespace kivpkg
