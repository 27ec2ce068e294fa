// kivpkg dump [--json] [--with-data] PACKAGE: every record of a package.

#include <iostream>
#include <memory>
#include <string>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/render/dump.hpp"

namespace kivpkg {

Action add_dump_command(CLI::App& app) {
  auto* command = app.add_subcommand("dump", "Print every record of a package");
  struct Options {
    std::string path;
    bool json = false;
    bool with_data = false;
  };
  auto options = std::make_shared<Options>();
  command->add_flag("--json", options->json, "One JSON object (layout in docs/json.md)");
  command->add_flag("--with-data", options->with_data,
                    "Also the segment bytes, in base64 (size and SHA-256 are always shown)");
  command->add_option("PACKAGE", options->path, "Package file")->required();

  return [options]() -> int {
    const auto package = read_package(options->path);
    if (!package) return kFailure;
    const auto error = options->json ? write_json_dump(*package, std::cout, options->with_data)
                                     : write_text_dump(*package, std::cout, options->with_data);
    return finish_output(std::cout, error);
  };
}

}  // namespace kivpkg
