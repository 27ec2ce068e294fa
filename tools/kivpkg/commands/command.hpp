#pragma once

// What every kivpkg subcommand shares: exit statuses, how a command is registered, and how a
// package is read and its failure reported.

#include <functional>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include <kiv_package/application.hpp>

namespace kivpkg {

// Conventional exit statuses, the same for every command.
enum ExitStatus : int {
  kSuccess = 0,
  kFailure = 1,  // a package failed to read or validate, a difference found, a look-up failed
  kUsage = 2,    // unknown command or option, missing argument
};

// A usage error that shows only once a command runs (its output names its input, say): reported
// with the command's usage and exit status kUsage, like one the option parser finds.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

// Reads and validates the package at `path`. On failure writes "kivpkg: PATH: " and the error's
// sentence for people (PackageError::message) to standard error and returns null. The package
// stays until the process ends, which does not free it record by record (main.cpp).
const kiv_package::Application* read_package(const std::string& path);

}  // namespace kivpkg
