#pragma once

// How a kivpkg subcommand is registered, with what every command uses: exit statuses, and how
// a package is read and its failure reported.

#include <functional>

#include <CLI/CLI.hpp>

#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/exit_status.hpp"

namespace kivpkg {

// Runs a command once its options are parsed; returns the exit status.
using Action = std::function<int()>;

// Each command adds its subcommand (options, help text) to `app` and returns what runs it.
Action add_info_command(CLI::App& app);
Action add_dump_command(CLI::App& app);
Action add_validate_command(CLI::App& app);
Action add_lint_command(CLI::App& app);
Action add_image_command(CLI::App& app);
Action add_gather_command(CLI::App& app);
Action add_symbolize_command(CLI::App& app);
Action add_diff_command(CLI::App& app);
Action add_report_command(CLI::App& app);
Action add_trace_command(CLI::App& app);
Action add_profile_command(CLI::App& app);
Action add_build_command(CLI::App& app);
Action add_triage_command(CLI::App& app);
Action add_size_command(CLI::App& app);

}  // namespace kivpkg
