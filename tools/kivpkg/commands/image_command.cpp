// kivpkg image (--tile N -o FILE | --all -o DIR) [--tensor NAME=FILE|-]... [--base ADDRESS]
// PACKAGE: tile memory images as a loader writes them, with host tensors placed.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <kiv_package/atomic_file.hpp>
#include <kiv_package/error.hpp>
#include <kiv_package/tensor_io.hpp>
#include <kiv_package/tile_dumps.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/host_tensors.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/support/output.hpp"

namespace kivpkg {

namespace {

// Builds tile memory images from a package and host tensors, writing one tile to a single output
// or every tile into a folder. Parsing fills this struct, a callback rejects combinations that
// make no sense, and the action then opens the destination, reads the package, reads the tensors
// and hands all of it to write_one or write_all. The same list of input paths serves both to
// refuse a second use of standard input and to keep an output from replacing a file being read.
struct Options {
  // Optional, so that tile 0 can be told from no --tile at all.
  std::optional<std::uint32_t> tile;
  bool all = false;
  std::vector<std::string> tensors;
  std::uint32_t base = 0x4c000;
  std::string output;
  std::string path;
};

// The package and the tensor files.
CommandInputs read_by(const Options& options) {
  // The package joins the tensor files in one list, so `-` given for both counts as two uses of
  // standard input.
  CommandInputs inputs{.files = tensor_files(options.tensors), .dump_folders = {}};
  inputs.files.push_back(options.path);
  return inputs;
}

// Needs options.tile to be set, as it is dereferenced unchecked; the parse callback guarantees
// that whenever --all is absent. The image is complete in memory before the first byte is written,
// so a failed load writes nothing to the stream.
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

// Opens the folder --all writes into, creating it when missing.
std::optional<kiv_package::AtomicFileSet> open_folder(const std::string& path) {
  auto folder = kiv_package::AtomicFileSet::open(path);
  if (!folder) {
    // io_error() can be null for an error of another kind, hence the test before its code is read.
    const kiv_package::IoError* io = folder.error().io_error();
    if (io && io->code == std::errc::not_a_directory) {
      report_failure(path, "not a folder");
    } else {
      report_file_failure("cannot create", folder.error());
    }
    return std::nullopt;
  }
  // *folder is an lvalue, so without the move this would ask for a copy of the file set.
  return std::move(*folder);
}

// Every tile as DIR/tile-N.bin, the layout `kivpkg gather --memory` reads, put in place
// together: a failed run leaves the folder as it was.
int write_all(const Options& options, const CommandInputs& inputs, kiv_package::AtomicFileSet& folder,
              const kiv_package::Application& package, const std::vector<kiv_package::HostTensor>& tensors,
              std::uint32_t base) {
  // The file names depend on the tiles in the package, so they can be checked only now, and all
  // are checked before anything is written. With -o DIR and a package holding tile 3, `--tensor
  // w=DIR/tile-3.bin` names a file that this run would replace.
  for (const kiv_package::TileImage& tile : package.tiles) {
    const auto path = std::filesystem::path(options.output) / kiv_package::tile_dump_file_name(tile.physical_tile);
    refuse_output_over_inputs(path.string(), inputs);
  }
  const auto written = kiv_package::write_tile_dumps(folder, package, tensors, base);
  if (written) return kSuccess;
  // An I/O error is reported as a failed write; any other kind is reported under the package's
  // path.
  if (written.error().kind() == kiv_package::PackageError::Kind::Io) {
    report_file_failure("cannot write", written.error());
  } else {
    report_failure(options.path, written.error().message());
  }
  return kFailure;
}

}  // namespace

Action add_image_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "image", "Write tile memory images as a loader writes them, with host tensors placed");
  // Shared with the callback and the action, which both run after this function has returned; the
  // parser also writes into its fields.
  auto options = std::make_shared<Options>();
  auto* tile = add_number_option(*command, "--tile", options->tile, "Physical tile number");
  auto* all = command->add_flag("--all", options->all,
                                "Every tile, as DIR/tile-N.bin (the layout gather --memory reads)");
  tile->excludes(all);
  all->excludes(tile);
  // A vector option would otherwise take several values after one flag, and `--tensor a=f PACKAGE`
  // would swallow the package path as a second tensor.
  command->add_option("--tensor", options->tensors,
                      "Place a binding's bytes: NAME=FILE, raw bytes or .npy; inputs and weights, "
                      "and outputs too to pre-fill them (repeatable, once per NAME). FILE - reads "
                      "standard input (a .npy when it starts as one); pipes and FIFOs are read as streams")
      ->check(tensor_argument_validator())
      ->allow_extra_args(false);
  // The default_str text only feeds the help, so it has to be kept equal to the initial value of
  // Options::base.
  add_number_option(*command, "--base", options->base, "Load base address, decimal or 0x-hex")
      ->default_str("0x4c000");
  command->add_option("-o,--output", options->output,
                      "Output file, - for standard output; with --all a directory")
      ->required();
  command->add_option("PACKAGE", options->path, "Package file")->required();
  // Runs once the options are parsed, when they can be judged together. The excludes() pair rules
  // out --tile with --all, and the first test rules out neither, so the action can rely on exactly
  // one.
  command->callback([command, options] {
    if (!options->tile && !options->all) throw CLI::RequiredError("--tile or --all");
    if (const auto name = repeated_tensor_name(options->tensors)) {
      throw CLI::ValidationError("--tensor", *name + " given twice");
    }
    if (options->all && options->output == "-") {
      throw CLI::ValidationError("-o", "--all writes a directory, not standard output");
    }
  });

  return [options]() -> int {
    // Standard input is read once: as the package or as one tensor.
    const CommandInputs inputs = read_by(*options);
    // The views point into inputs.files, which stays unchanged while they are in use.
    refuse_standard_input_twice(std::vector<std::string_view>(inputs.files.begin(), inputs.files.end()));
    // The output is opened first, so that a wrong path is told before the long work.
    std::optional<Output> out;
    std::optional<kiv_package::AtomicFileSet> folder;
    // Exactly one of out and folder is filled here, and the same flag picks the matching writer at
    // the end.
    if (options->all) {
      folder = open_folder(options->output);
      if (!folder) return kFailure;
    } else {
      out.emplace(options->output, inputs);
      if (!out->open()) return kFailure;
    }
    const auto package = read_package(options->path);
    if (!package) return kFailure;
    const auto files = open_host_tensors(*package, options->tensors);
    if (!files) return kFailure;
    std::vector<kiv_package::HostTensor> tensors;
    // The entries are copied out, but files stays in scope until the images are written, so
    // anything they refer to in it remains valid.
    for (const HostTensorFile& file : *files) tensors.push_back(file.tensor);
    if (options->all) return write_all(*options, inputs, *folder, *package, tensors, options->base);
    return write_one(*options, *out, *package, tensors, options->base);
  };
}

}  // namespace kivpkg
