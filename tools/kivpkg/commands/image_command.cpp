// kivpkg image --tile N [--base ADDRESS] -o FILE PACKAGE: one tile's loadable memory image.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>

#include <kiv_package/error.hpp>
#include <kiv_package/tile_image.hpp>

#include "kivpkg/support/address_option.hpp"
#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/output_file.hpp"

namespace kivpkg {

Action add_image_command(CLI::App& app) {
  auto* command = app.add_subcommand("image", "Write one tile's assembled memory image");
  struct Options {
    std::uint32_t tile = 0;
    std::string base = "0x4c000";
    std::string output;
    std::string path;
  };
  auto options = std::make_shared<Options>();
  command->add_option("--tile", options->tile, "Physical tile number")->required();
  command->add_option("--base", options->base, "Load base address, decimal or 0x-hex")
      ->check(address_validator())
      ->capture_default_str();
  command->add_option("-o,--output", options->output, "Output file, - for standard output")
      ->required();
  command->add_option("PACKAGE", options->path, "Package file")->required();

  return [options]() -> int {
    const auto package = read_package(options->path);
    if (!package) return kFailure;
    const auto tile = std::find_if(package->tiles.begin(), package->tiles.end(),
                                   [&](const auto& t) { return t.physical_tile == options->tile; });
    if (tile == package->tiles.end()) {
      report_failure(options->path, fmt::format("no tile {}", options->tile));
      return kFailure;
    }
    const auto image = kiv_package::assemble_tile_image(*tile, *parse_address(options->base));
    if (!image) {
      report_failure(options->path, image.error().debug());
      return kFailure;
    }
    if (const auto error = write_output_file(options->output, *image)) {
      report_failure(options->output == "-" ? "standard output" : options->output,
                     kiv_package::debug_os_error(error));
      return kFailure;
    }
    return kSuccess;
  };
}

}  // namespace kivpkg
