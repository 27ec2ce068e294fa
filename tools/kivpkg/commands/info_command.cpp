// kivpkg info [--json] [--no-validate] PACKAGE: the figures a person asks first about a package.

#include <memory>
#include <string>

#include <fmt/format.h>
#include <rapidjson/writer.h>

#include <kiv_package/error.hpp>
#include <kiv_package/summary.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/render/result_json.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/no_validate.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/support/output_buffer.hpp"

namespace kivpkg {
namespace {

// Summarises one package as text or as a single JSON object. The action reads the package, has it
// reduced to counts and sizes, and hands that summary to one of two writers on the same output.
// The writers only format the figures; the text one words a capped byte total as an overflow
// instead of printing its number. Validation problems are reported after the summary and turn the
// exit status into a failure.
void write_summary_text(const kiv_package::PackageSummary& s, std::ostream& out) {
  auto bytes = [](const kiv_package::ByteTotal& total) {
    return total.capped ? std::string("size overflows 64 bits") : fmt::format("{} bytes", total.bytes);
  };
  out << fmt::format(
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
      s.reserved_bytes, s.inputs, bytes(s.input_bytes), s.outputs, bytes(s.output_bytes), s.weights,
      bytes(s.weight_bytes), s.host_pages, s.host_calls, s.entry_points, s.device_config_writes,
      s.profile_plans, s.profile_steps, s.debug_symbols, s.debug_regions);
}

// The JSON goes through the buffer as it is produced, so the newline has to follow the finished
// object and the flush has to come last.
void write_summary_json(const kiv_package::PackageSummary& s, std::ostream& stream) {
  OutputBuffer out(stream);
  rapidjson::Writer<OutputBuffer> w(out);
  write_result_json(w, s);
  out.Put('\n');
  out.Flush();
}

}  // namespace

Action add_info_command(CLI::App& app) {
  auto* command = app.add_subcommand("info", "Summarise a package: counts and sizes of its parts");
  struct Options {
    std::string path;
    bool json = false;
    bool no_validate = false;
  };
  // Shared because CLI11 fills these fields while parsing, after this function has returned, and
  // the action reads them later still.
  auto options = std::make_shared<Options>();
  command->add_flag("--json", options->json, "One JSON object (layout in docs/json.md)");
  add_no_validate_flag(*command, options->no_validate);
  command->add_option("PACKAGE", options->path, "Package file, - for standard input")->required();

  return [options]() -> int {
    const auto package = read_package_to_show(options->path, !options->no_validate);
    if (!package) return kFailure;
    const kiv_package::PackageSummary summary = kiv_package::summarize(*package);
    Output out;
    options->json ? write_summary_json(summary, out.stream()) : write_summary_text(summary, out.stream());
    const int status = out.finish();
    // Runs after finish, so the figures are out even for an invalid package. Without the flag the
    // short circuit skips it and the write status stands.
    const bool invalid = options->no_validate && report_validation_errors(options->path, *package);
    return invalid ? kFailure : status;
  };
}

}  // namespace kivpkg
