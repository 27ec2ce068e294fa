// kivpkg image --tile N [--base ADDRESS] -o FILE PACKAGE: one tile's loadable memory image.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>

#include <kiv_package/error.hpp>
#include <kiv_package/tile_image.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/support/output.hpp"

namespace kivpkg {

Action add_image_command(CLI::App& app) {
  auto* command = app.add_subcommand("image", "Write one tile's assembled memory image");
  struct Options {
    std::uint32_t tile = 0;
    std::uint32_t base = 0x4c000;
    std::string output;
    std::string path;
  };
  auto options = std::make_shared<Options>();
  add_number_option(*command, "--tile", options->tile, "Physical tile number")->required();
  add_number_option(*command, "--base", options->base, "Load base address, decimal or 0x-hex")
      ->default_str("0x4c000");
  command->add_option("-o,--output", options->output, "Output file, - for standard output")
      ->required();
  command->add_option("PACKAGE", options->path, "Package file, - for standard input")->required();

  return [options]() -> int {
    Output out(options->output, options->path);
    if (!out.open()) return kFailure;
    const auto package = read_package(options->path);
    if (!package) return kFailure;
    const auto tile = std::find_if(package->tiles.begin(), package->tiles.end(),
                                   [&](const auto& t) { return t.physical_tile == options->tile; });
    if (tile == package->tiles.end()) {
      report_failure(options->path, fmt::format("no tile {}", options->tile));
      return kFailure;
    }
    const auto image = kiv_package::assemble_tile_image(*tile, options->base);
    if (!image) {
      report_failure(options->path, image.error().debug());
      return kFailure;
    }
    out.stream().write(reinterpret_cast<const char*>(image->data()),
                       static_cast<std::streamsize>(image->size()));
    return out.finish();
  };
}

}  // namespace kivpkg
