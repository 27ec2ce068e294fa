// kivpkg gather PACKAGE NAME --memory DIR [--base ADDRESS] -o FILE: a tensor's bytes read back
// out of tile memory dumps DIR/tile-N.bin, raw or as a .npy array.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <kiv_package/binding_size.hpp>
#include <kiv_package/error.hpp>
#include <kiv_package/tensor_io.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/host_tensors.hpp"
#include "kivpkg/support/npy.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/support/tile_dumps.hpp"

namespace kivpkg {

namespace {

struct Options {
  std::string path;
  std::string name;
  std::string memory;
  std::uint32_t base = 0x4c000;
  std::string output;
};

// Why the array in a .npy file is not what the binding declares, or nothing when it is.
std::string layout_note(const kiv_package::Binding& binding, const kiv_package::ArrayLayout& layout,
                        std::uint64_t bytes) {
  switch (layout.flat) {
    case kiv_package::FlatArray::UnknownDtype:
      return fmt::format("dtype {:?} is not one kivpkg knows; written as {} bytes (uint8)", binding.dtype, bytes);
    case kiv_package::FlatArray::ShapeMismatch:
      return fmt::format("shape [{}] of {} does not hold the {} bytes of the slices; written as bytes (uint8)",
                         fmt::join(binding.shape, ", "), binding.dtype, bytes);
    case kiv_package::FlatArray::No: break;
  }
  if (layout.element->kind == kiv_package::ElementKind::BFloat) {
    return "bf16 has no numpy type; written as uint16 (the upper halves of float32)";
  }
  return {};
}

}  // namespace

Action add_gather_command(CLI::App& app) {
  auto* command = app.add_subcommand("gather", "Read a tensor back out of tile memory dumps");
  auto options = std::make_shared<Options>();
  command->add_option("PACKAGE", options->path, "Package file")->required();
  command->add_option("NAME", options->name, "Tensor name (an input, output or weight)")->required();
  command->add_option("--memory", options->memory,
                      "Directory of tile memory dumps tile-N.bin (as image --all writes them)")
      ->required();
  add_number_option(*command, "--base", options->base, "Tile address of each dump's first byte")
      ->default_str("0x4c000");
  command->add_option("-o,--output", options->output,
                      "Output file (.npy: an array of the tensor's shape and dtype), - for standard output")
      ->required();

  return [options]() -> int {
    // Refused before any work when -o names what the command reads; created only once the
    // tensor is gathered, so a failure leaves nothing behind.
    Output file(options->output, CommandInputs{.files = {options->path}, .dump_folders = {options->memory}});
    const auto package = read_package(options->path);
    if (!package) return kFailure;
    const auto binding = kiv_package::find_tensor(*package, options->name);
    if (!binding) {
      report_failure(options->name, binding.error().detail());
      return kFailure;
    }
    const auto size = kiv_package::binding_size(**binding);
    if (!size) {
      report_failure(options->name, size.error().detail());
      return kFailure;
    }

    auto dumps = open_dump_folder(options->memory);
    if (!dumps) return kFailure;
    // Every slice is read, so a dump missing for a tile that holds one fails the gather: named
    // here, by the file that is missing.
    for (const kiv_package::RegionSlice& slice : (*binding)->slices) {
      const auto dump = dumps->bytes(slice.tile);
      if (dump) continue;
      const kiv_package::IoError& io = *dump.error().io_error();
      report_failure(io.path, io.code == std::errc::no_such_file_or_directory
                                  ? fmt::format("{}: tensor {} has a slice on tile {}", io.code.message(),
                                                (*binding)->name, slice.tile)
                                  : io.code.message());
      return kFailure;
    }
    const kiv_package::TileMemory memory = dumps->memory(options->base);

    // Gathered straight behind the .npy header, so the file is written in one piece.
    std::string header;
    if (is_npy_path(options->output)) {
      const kiv_package::ArrayLayout layout = kiv_package::array_layout(**binding, *size);
      const std::string note = layout_note(**binding, layout, *size);
      if (!note.empty()) report_failure(options->name, "note: " + note);
      header = npy_header(layout.element ? kiv_package::array_typestr(*layout.element) : "|u1",
                          layout.shape);
    }
    // calloc: a large buffer comes as untouched zero pages, so memory is spent only on the
    // bytes the slices cover, however large a file offset the package claims.
    const bool representable = *size <= SIZE_MAX - header.size();
    const std::size_t total = representable ? header.size() + *size : 0;
    const std::unique_ptr<std::byte, decltype(&std::free)> buffer(
        representable ? static_cast<std::byte*>(std::calloc(total == 0 ? 1 : total, 1)) : nullptr,
        &std::free);
    if (!buffer) {
      report_failure(options->name, fmt::format("needs a buffer of {} bytes, more than can be had", *size));
      return kFailure;
    }
    const std::span<std::byte> out(buffer.get(), total);
    std::memcpy(out.data(), header.data(), header.size());
    const auto gathered = kiv_package::gather_tensor(**binding, memory, out.subspan(header.size()));
    if (!gathered) {
      report_failure(options->memory, gathered.error().detail());
      return kFailure;
    }
    if (!file.open()) return kFailure;
    file.stream().write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return file.finish();
  };
}

}  // namespace kivpkg
