// kivpkg info PACKAGE: the figures a person asks first about a package.

#include <memory>
#include <string>

#include <fmt/format.h>

#include <kiv_package/error.hpp>
#include <kiv_package/summary.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/output.hpp"

namespace kivpkg {

Action add_info_command(CLI::App& app) {
  auto* command = app.add_subcommand("info", "Summarise a package: counts and sizes of its parts");
  auto path = std::make_shared<std::string>();
  command->add_option("PACKAGE", *path, "Package file, - for standard input")->required();

  return [path]() -> int {
    const auto package = read_package(*path);
    if (!package) return kFailure;
    const kiv_package::PackageSummary s = kiv_package::summarize(*package);
    auto bytes = [](const kiv_package::ByteTotal& total) {
      return total.capped ? std::string("size overflows 64 bits") : fmt::format("{} bytes", total.bytes);
    };
    Output out;
    out.stream() << fmt::format(
        "compiler version: {}\n"
        "tiles: {}\n"
        "segments: {} ({} bytes initialised, {} bytes reserved)\n"
        "inputs: {} ({})\n"
        "outputs: {} ({})\n"
        "weights: {} ({})\n"
        "host pages: {}\n"
        "host calls: {}\n"
        "entry points: {}\n"
        "configuration writes: {}\n"
        "profile plans: {} ({} steps)\n"
        "debug symbols: {}\n"
        "debug regions: {}\n",
        kiv_package::quote_debug(s.compiler_version), s.tiles, s.segments, s.initialised_bytes,
        s.reserved_bytes, s.inputs, bytes(s.input_bytes), s.outputs,
        bytes(s.output_bytes), s.weights,
        bytes(s.weight_bytes), s.host_pages, s.host_calls, s.entry_points, s.device_config_writes,
        s.profile_plans, s.profile_steps, s.debug_symbols, s.debug_regions);
    return out.finish();
  };
}

}  // namespace kivpkg
