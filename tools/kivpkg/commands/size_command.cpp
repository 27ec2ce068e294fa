// kivpkg size [-d DIMS] [-n N] [--top N] [--tile N] [--json | --csv] [--baseline OLD]
// [--fail-above BYTES] [--min-free BYTES] PACKAGE: where each tile's memory goes, what changed
// since a baseline, and a gate on growth for CI. Exit 1 when a package does not read or the gate
// fails.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <kiv_package/size.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/render/size_report.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/support/output_buffer.hpp"
#include "kivpkg/support/size_input.hpp"

namespace kivpkg {
namespace {

struct Options {
  std::string package;
  std::string dimensions = "kind,name";
  std::uint64_t rows = 20;
  std::uint64_t top = 10;
  std::optional<std::uint32_t> tile;
  bool json = false;
  bool csv = false;
  std::string baseline;
  std::optional<std::uint64_t> fail_above;
  std::optional<std::uint64_t> min_free;
};

std::vector<kiv_package::SizeDimension> parse_dimensions(const std::string& text) {
  std::vector<kiv_package::SizeDimension> dims;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = text.find(',', at);
    const std::string word = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const auto dim = kiv_package::size_dimension(word);
    if (!dim) throw UsageError("-d: " + kiv_package::unknown_size_dimension(word));
    dims.push_back(*dim);
    if (comma == std::string::npos) return dims;
    at = comma + 1;
  }
}

// Why the gate fails, or nothing.
std::optional<std::string> gate(const Options& options, const kiv_package::SizeTable& table,
                                const kiv_package::SizeDiff* diff) {
  if (options.fail_above && diff != nullptr) {
    const auto grown = static_cast<std::int64_t>(diff->after_used_bytes) - static_cast<std::int64_t>(diff->before_used_bytes);
    if (grown > 0 && static_cast<std::uint64_t>(grown) > *options.fail_above) {
      return fmt::format("used bytes grew by {}, more than --fail-above {}", grown, *options.fail_above);
    }
    // Most grown first: the first tile is the one to name.
    if (!diff->tiles.empty() && diff->tiles.front().delta_bytes > 0 &&
        static_cast<std::uint64_t>(diff->tiles.front().delta_bytes) > *options.fail_above) {
      return fmt::format("tile {} grew by {} bytes, more than --fail-above {}", diff->tiles.front().physical_tile,
                         diff->tiles.front().delta_bytes, *options.fail_above);
    }
  }
  // Least free first; with no tile image nothing can be judged, which is no pass.
  if (options.min_free && table.tiles.empty()) return "no tile image to judge --min-free by";
  if (options.min_free && table.tiles.front().free_bytes < *options.min_free) {
    return fmt::format("tile {} keeps {} free bytes, fewer than --min-free {}", table.tiles.front().physical_tile,
                       table.tiles.front().free_bytes, *options.min_free);
  }
  return std::nullopt;
}

}  // namespace

Action add_size_command(CLI::App& app) {
  auto* command = app.add_subcommand("size", "Show where each tile's memory goes, and what grew since a baseline");
  auto options = std::make_shared<Options>();
  command->add_option("PACKAGE", options->package, "Package file, - for standard input")->required();
  command
      ->add_option("-d,--dimensions", options->dimensions,
                   "Group by these, in order: tile, kind, name, region, symbol, segment (default kind,name)")
      ->option_text("DIMS")
      ->capture_default_str();
  add_bound_option(*command, "-n", options->rows, "Rows shown at each level, the rest folded; 0 for all")
      ->capture_default_str();
  add_bound_option(*command, "--top", options->top, "Tiles shown in the headroom table; 0 for all")
      ->capture_default_str();
  add_number_option(*command, "--tile", options->tile, "Only this physical tile");
  auto* json = command->add_flag("--json", options->json, "One JSON object with every row");
  command->add_flag("--csv", options->csv, "One CSV line per leaf of the hierarchy")->excludes(json);
  command->add_option("--baseline", options->baseline, "Compare with this older package")->option_text("OLD");
  add_number_option(*command, "--fail-above", options->fail_above,
                    "Fail when the used bytes, or a tile's, grew by more than BYTES (needs --baseline)");
  add_number_option(*command, "--min-free", options->min_free, "Fail when a tile keeps fewer free bytes");

  return [options]() -> int {
    const auto dims = parse_dimensions(options->dimensions);
    if (options->fail_above && options->baseline.empty()) throw UsageError("--fail-above needs --baseline");
    refuse_standard_input_twice({options->package, options->baseline});
    // A baseline file is read while the package is; the package's failure is still the one told.
    // Standard input or a pipe is read only once the package has been: a package that fails
    // must not wait on it.
    std::future<std::expected<kiv_package::SizeAttribution, std::string>> baseline;
    if (!options->baseline.empty()) {
      std::error_code error;
      const bool file = options->baseline != "-" && std::filesystem::is_regular_file(options->baseline, error);
      baseline = std::async(file ? std::launch::async | std::launch::deferred : std::launch::deferred, attribute_package,
                            options->baseline, options->tile);
    }
    const auto after = attribute_package(options->package, options->tile);
    if (!after) {
      report_failure(options->package, after.error());
      return kFailure;
    }
    std::optional<kiv_package::SizeAttribution> before;
    if (baseline.valid()) {
      auto read = baseline.get();
      if (!read) {
        report_failure(options->baseline, read.error());
        return kFailure;
      }
      before = std::move(*read);
    }
    // A tile number mistyped must not turn a gate green over an empty table: a tile on
    // neither side is refused, as symbolize refuses it. A tile on one side was added or removed.
    if (options->tile && after->tiles.empty() && (!before || before->tiles.empty())) {
      report_failure(options->package, fmt::format("no tile image {}", *options->tile));
      return kFailure;
    }
    // The table (the headroom, the gate) and the diff are made side by side.
    auto made = std::async(before ? std::launch::async | std::launch::deferred : std::launch::deferred,
                           [&] { return kiv_package::size_table(*after, dims); });
    std::optional<kiv_package::SizeDiff> diff;
    if (before) diff = kiv_package::size_diff(*before, *after, dims);
    const kiv_package::SizeTable table = made.get();
    const kiv_package::SizeDiff* changes = diff ? &*diff : nullptr;

    Output output;
    OutputBuffer out(output.stream());
    const SizeTextLimits limits{options->rows, options->top};
    if (options->json) {
      write_size_json(options->package, table, changes, out);
    } else if (options->csv) {
      changes ? write_size_diff_csv(*changes, out) : write_size_csv(table, out);
    } else if (changes) {
      write_size_diff_text(*changes, limits, out);
      write_size_headroom(table, limits, out);
    } else {
      write_size_text(table, limits, out);
    }
    out.Flush();
    const int status = output.finish();
    if (status != kSuccess) return status;
    if (const auto reason = gate(*options, table, changes)) {
      report_failure("size", *reason);
      return kFailure;
    }
    return kSuccess;
  };
}

}  // namespace kivpkg
