#include "kivpkg/support/triage_options.hpp"

#include <fmt/format.h>

#include <kiv_package/tile_dumps.hpp>

#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/number.hpp"

namespace kivpkg {

CLI::Option* add_fill_option(CLI::App& command, std::optional<std::uint32_t>& fill) {
  return add_number_option(command, "--fill", fill,
                           "Byte the host filled output memory with before the run; outputs are compared with it "
                           "rather than with the loaded package",
                           0, 255);
}

std::optional<std::uint8_t> fill_byte(const std::optional<std::uint32_t>& fill) {
  if (!fill) return std::nullopt;
  return static_cast<std::uint8_t>(*fill);
}

void note_foreign_tiles(std::string_view memory, const kiv_package::Triage& triage) {
  for (const std::uint32_t tile : triage.foreign_tiles) {
    report_failure(memory,
                   fmt::format("note: {} is of no tile of the package; left out", kiv_package::tile_dump_file_name(tile)));
  }
}

}  // namespace kivpkg
