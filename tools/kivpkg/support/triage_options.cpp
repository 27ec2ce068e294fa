/*
 * Defines the --fill option and runs a triage over a folder of dumps. The opened folder supplies
 * both the memory reader and the list of tiles, and afterwards it is asked for read errors before
 * the triage's result is used.
 */
#include "kivpkg/support/triage_options.hpp"

#include <fmt/format.h>

#include <kiv_package/tile_dumps.hpp>

#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/support/tile_dumps.hpp"

namespace kivpkg {

CLI::Option* add_fill_option(CLI::App& command, std::optional<std::uint32_t>& fill) {
  return add_number_option(command, "--fill", fill,
                           "Byte the host filled output memory with before the run; outputs are compared with it "
                           "rather than with the loaded package",
                           0, 255);
}

namespace {

// --fill's value as the library takes it.
std::optional<std::uint8_t> fill_byte(const std::optional<std::uint32_t>& fill) {
  // No option stays distinct from --fill 0, which gives a byte of 0.
  if (!fill) return std::nullopt;
  // Lossless only because the option is limited to 0 to 255; 256 would become 0.
  return static_cast<std::uint8_t>(*fill);
}

}  // namespace

std::optional<kiv_package::Triage> triage_folder(const kiv_package::Application& app, const std::string& memory,
                                                 std::uint32_t base, const std::optional<std::uint32_t>& fill,
                                                 const kiv_package::ProfileReport* run) {
  auto dumps = open_dump_folder(memory);
  if (!dumps) return std::nullopt;
  auto result =
      kiv_package::triage(app, dumps->memory(base), run, {.fill = fill_byte(fill), .memory_tiles = dumps->tiles()});
  // Checked before `result`, so that a failed read is reported under the dump's own path, when the
  // error carries one, rather than the folder's.
  if (dumps->error()) {
    report_dump_failure(*dumps->error());
    return std::nullopt;
  }
  if (!result) {
    report_failure(memory, result.error().detail());
    return std::nullopt;
  }
  for (const std::uint32_t tile : result->foreign_tiles) {
    // Only a note, despite the function's name: the triage is still returned.
    report_failure(memory,
                   fmt::format("note: {} is of no tile of the package; left out", kiv_package::tile_dump_file_name(tile)));
  }
  return std::move(*result);
}

}  // namespace kivpkg
