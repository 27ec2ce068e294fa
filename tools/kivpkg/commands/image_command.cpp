// kivpkg image (--tile N -o FILE | --all -o DIR) [--tensor NAME=FILE]... [--base ADDRESS]
// PACKAGE: tile memory images as a loader writes them, with host tensors placed.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include <kiv_package/error.hpp>
#include <kiv_package/tensor_io.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/host_tensors.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/support/output.hpp"

namespace kivpkg {

namespace {

// Builds the memory image of one tile or of every tile of a package and writes it out. The parser
// fills the options, and a callback refuses combinations the option rules do not cover. The action
// then reads the package, opens the host tensor files and hands both to write_one or write_all.
// Both send their bytes through write_output, whose result becomes the exit status; write_all does
// so from inside the library's load, once per tile, and ends that load at the first image that
// cannot be written.
struct Options {
  std::optional<std::uint32_t> tile;
  bool all = false;
  std::vector<std::string> tensors;
  std::uint32_t base = 0x4c000;
  std::string output;
  std::string path;
};

// Writes `bytes` to the output named `path` (a file or "-"), which must not be the package.
int write_output(const std::string& path, const std::string& package, std::span<const std::byte> bytes) {
  Output out(path, package);
  if (!out.open()) return kFailure;
  out.stream().write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out.finish();
}

// options.tile is dereferenced without a check: the parse callback demands --tile or --all, and
// the action comes here only without --all, so the number is present.
int write_one(const Options& options, const kiv_package::Application& package,
              const std::vector<kiv_package::HostTensor>& tensors, std::uint32_t base) {
  const auto image = kiv_package::load_image(package, *options.tile, tensors, base);
  if (!image) {
    report_failure(options.path, image.error().message());
    return kFailure;
  }
  return write_output(options.output, options.path, *image);
}

// Every tile as DIR/tile-N.bin, the layout `kivpkg gather --memory` reads.
int write_all(const Options& options, const kiv_package::Application& package,
              const std::vector<kiv_package::HostTensor>& tensors, std::uint32_t base) {
  const std::filesystem::path directory(options.output);
  std::error_code error;
  // A directory that already exists is no error, so a second run writes into the same place;
  // missing parent directories are created too.
  std::filesystem::create_directories(directory, error);
  if (error) {
    report_failure(options.output, kiv_package::debug_os_error(error));
    return kFailure;
  }
  // Set from inside the callback, so that after the load a failed write can be told from a failed
  // load.
  int status = kSuccess;
  const auto loaded = kiv_package::load_images(
      package, tensors, base,
      [&](const kiv_package::TileImage& tile,
          std::span<const std::byte> image) -> std::expected<void, kiv_package::PackageError> {
        // The physical tile number goes in without padding: tile 12 becomes tile-12.bin.
        const std::string path = (directory / fmt::format("tile-{}.bin", tile.physical_tile)).string();
        status = write_output(path, options.path, image);
        // write_output has told what failed; an empty error only ends the load.
        if (status != kSuccess) return std::unexpected(kiv_package::PackageError::argument(""));
        return {};
      });
  // Checked before loaded, because a failed write also turns loaded into an error, one with an
  // empty message that would be reported on top of the real one.
  if (status != kSuccess) return status;
  if (!loaded) {
    report_failure(options.path, loaded.error().message());
    return kFailure;
  }
  return status;
}

}  // namespace

Action add_image_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "image", "Write tile memory images as a loader writes them, with host tensors placed");
  auto options = std::make_shared<Options>();
  auto* tile = add_number_option(*command, "--tile", options->tile, "Physical tile number");
  auto* all = command->add_flag("--all", options->all,
                                "Every tile, as DIR/tile-N.bin (the layout gather --memory reads)");
  // Giving both options is refused here; giving neither is caught in the callback below.
  tile->excludes(all);
  all->excludes(tile);
  // Each --tensor takes a single value, so a PACKAGE that follows it is not taken for another
  // tensor.
  command->add_option("--tensor", options->tensors,
                      "Place an input or weight: NAME=FILE, raw bytes or .npy (repeatable)")
      ->check(tensor_argument_validator())
      ->allow_extra_args(false);
  add_number_option(*command, "--base", options->base, "Load base address, decimal or 0x-hex")
      ->default_str("0x4c000");
  command->add_option("-o,--output", options->output,
                      "Output file, - for standard output; with --all a directory")
      ->required();
  command->add_option("PACKAGE", options->path, "Package file")->required();
  // Runs during parsing, ahead of the action, so these mistakes come out as command line errors
  // before the package is read.
  command->callback([command, options] {
    if (!options->tile && !options->all) throw CLI::RequiredError("--tile or --all");
    if (options->all && options->output == "-") {
      throw CLI::ValidationError("-o", "--all writes a directory, not standard output");
    }
  });

  return [options]() -> int {
    Output out(options->output, options->path);
    if (!out.open()) return kFailure;
    const auto package = read_package(options->path);
    if (!package) return kFailure;
    const auto files = open_host_tensors(*package, options->tensors);
    if (!files) return kFailure;
    std::vector<kiv_package::HostTensor> tensors;
    for (const HostTensorFile& file : *files) tensors.push_back(file.tensor);
    return options->all ? write_all(*options, *package, tensors, options->base)
                        : write_one(*options, *package, tensors, options->base);
  };
}

}  // namespace kivpkg
