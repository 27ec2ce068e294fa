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

#include <kiv_package/atomic_file.hpp>
#include <kiv_package/error.hpp>
#include <kiv_package/tensor_io.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/host_tensors.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/support/output.hpp"

namespace kivpkg {

namespace {

struct Options {
  std::optional<std::uint32_t> tile;
  bool all = false;
  std::vector<std::string> tensors;
  std::uint32_t base = 0x4c000;
  std::string output;
  std::string path;
};

int write_one(const Options& options, Output& out, const kiv_package::Application& package,
              const std::vector<kiv_package::HostTensor>& tensors, std::uint32_t base) {
  const auto image = kiv_package::load_image(package, *options.tile, tensors, base);
  if (!image) {
    report_failure(options.path, image.error().message());
    return kFailure;
  }
  out.stream().write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
  return out.finish();
}

// Reports `error` on `path` the way Output does.
void report_os_failure(const std::string& path, std::string_view what, std::error_code error) {
  report_failure(path, fmt::format("{}: {} ({})", what, error.message(), kiv_package::errno_name(error.value())));
}

// Opens the folder --all writes into, creating it when missing.
std::optional<kiv_package::AtomicFileSet> open_folder(const std::string& path) {
  auto folder = kiv_package::AtomicFileSet::open(path);
  if (!folder) {
    if (folder.error() == std::errc::not_a_directory) {
      report_failure(path, "not a folder");
    } else {
      report_os_failure(path, "cannot create", folder.error());
    }
    return std::nullopt;
  }
  return std::move(*folder);
}

// Every tile as DIR/tile-N.bin, the layout `kivpkg gather --memory` reads, put in place
// together: a failed run leaves the folder as it was.
int write_all(const Options& options, kiv_package::AtomicFileSet& folder, const kiv_package::Application& package,
              const std::vector<kiv_package::HostTensor>& tensors, std::uint32_t base) {
  const std::filesystem::path directory(options.output);
  int status = kSuccess;
  const auto loaded = kiv_package::load_images(
      package, tensors, base,
      [&](const kiv_package::TileImage& tile,
          std::span<const std::byte> image) -> std::expected<void, kiv_package::PackageError> {
        const std::string name = fmt::format("tile-{}.bin", tile.physical_tile);
        const std::string path = (directory / name).string();
        std::error_code ignored;
        if (std::filesystem::equivalent(path, options.path, ignored)) {
          throw UsageError("-o names " + options.path + ", which the command reads; write elsewhere");
        }
        if (auto written = folder.write(name, image); !written) {
          report_os_failure(path, "cannot write", written.error());
          status = kFailure;
          // Told above; the empty error only ends the load.
          return std::unexpected(kiv_package::PackageError::argument(""));
        }
        return {};
      });
  if (status != kSuccess) return status;
  if (!loaded) {
    report_failure(options.path, loaded.error().message());
    return kFailure;
  }
  if (auto committed = folder.commit(); !committed) {
    report_os_failure(options.output, "cannot write", committed.error());
    return kFailure;
  }
  return kSuccess;
}

}  // namespace

Action add_image_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "image", "Write tile memory images as a loader writes them, with host tensors placed");
  auto options = std::make_shared<Options>();
  auto* tile = add_number_option(*command, "--tile", options->tile, "Physical tile number");
  auto* all = command->add_flag("--all", options->all,
                                "Every tile, as DIR/tile-N.bin (the layout gather --memory reads)");
  tile->excludes(all);
  all->excludes(tile);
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
  command->callback([command, options] {
    if (!options->tile && !options->all) throw CLI::RequiredError("--tile or --all");
    if (options->all && options->output == "-") {
      throw CLI::ValidationError("-o", "--all writes a directory, not standard output");
    }
  });

  return [options]() -> int {
    // The output is opened first, so that a wrong path is told before the long work.
    std::optional<Output> out;
    std::optional<kiv_package::AtomicFileSet> folder;
    if (options->all) {
      folder = open_folder(options->output);
      if (!folder) return kFailure;
    } else {
      out.emplace(options->output, options->path);
      if (!out->open()) return kFailure;
    }
    const auto package = read_package(options->path);
    if (!package) return kFailure;
    const auto files = open_host_tensors(*package, options->tensors);
    if (!files) return kFailure;
    std::vector<kiv_package::HostTensor> tensors;
    for (const HostTensorFile& file : *files) tensors.push_back(file.tensor);
    if (options->all) return write_all(*options, *folder, *package, tensors, options->base);
    return write_one(*options, *out, *package, tensors, options->base);
  };
}

}  // namespace kivpkg
