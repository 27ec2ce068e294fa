#pragma once

// What kivpkg triage and kivpkg report --memory share, so that both take and say the same.

#include <cstdint>
#include <optional>
#include <string_view>

#include <CLI/CLI.hpp>

#include <kiv_package/triage.hpp>

namespace kivpkg {

// --fill BYTE: the byte the host filled output memory with before the run, 0 to 255.
CLI::Option* add_fill_option(CLI::App& command, std::optional<std::uint32_t>& fill);

// The option's value as the library takes it.
std::optional<std::uint8_t> fill_byte(const std::optional<std::uint32_t>& fill);

// A note on standard error for each dump in `memory` of a tile the package lacks, which the
// triage left out.
void note_foreign_tiles(std::string_view memory, const kiv_package::Triage& triage);

}  // namespace kivpkg
