#pragma once

// What kivpkg triage and kivpkg report --memory share, so that both take and say the same.

#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include <kiv_package/triage.hpp>

namespace kivpkg {

// --fill BYTE: the byte the host filled output memory with before the run, 0 to 255.
CLI::Option* add_fill_option(CLI::App& command, std::optional<std::uint32_t>& fill);

// The triage of `app` from the folder of dumps `memory` (each dump's first byte at `base`),
// with the run's profile when there is one. Reports a folder or a dump that cannot be read and a
// triage that fails, and returns nothing then; notes the dumps of tiles the package lacks.
std::optional<kiv_package::Triage> triage_folder(const kiv_package::Application& app, const std::string& memory,
                                                 std::uint32_t base, const std::optional<std::uint32_t>& fill,
                                                 const kiv_package::ProfileReport* run);

}  // namespace kivpkg
