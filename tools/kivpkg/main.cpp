// kivpkg: one command for everything a person asks of a package. Each subcommand lives in its
// own file; this one only dispatches and maps usage errors to the conventional status.

#include <csignal>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <kiv_package/error.hpp>
#include <kiv_package/version.hpp>

#include "common/process_end.hpp"
#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/output.hpp"

int main(int argc, char** argv) {
  // A reader that went away and a file size limit are failed writes, seen where they happen, so
  // that an output file half-written is removed; a closed pipe then ends the process quietly.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // A stopped command leaves no temporary file behind, whichever writer made it.
  kivpkg::remove_temporaries_on_signals();
  std::ios::sync_with_stdio(false);

  CLI::App app("Read, check, compare, take apart and build application packages.", "kivpkg");
  app.set_version_flag("--version", std::string(kiv_package::library_version()),
                       "Print the library version and exit");
  app.require_subcommand(1);

  using kivpkg::Action;
  const std::vector<std::pair<CLI::App*, Action>> commands = [&] {
    std::vector<std::pair<CLI::App*, Action>> added;
    for (auto add : {kivpkg::add_info_command, kivpkg::add_dump_command,
                     kivpkg::add_validate_command, kivpkg::add_lint_command,
                     kivpkg::add_image_command, kivpkg::add_gather_command,
                     kivpkg::add_symbolize_command, kivpkg::add_diff_command,
                     kivpkg::add_report_command, kivpkg::add_trace_command,
                     kivpkg::add_profile_command, kivpkg::add_build_command,
                     kivpkg::add_triage_command, kivpkg::add_size_command}) {
      Action action = add(app);
      added.emplace_back(app.get_subcommands({}).back(), std::move(action));
    }
    return added;
  }();

  int status = [&]() -> int {
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
      // --help and --version: written through the commands' own output, so that a failed write
      // is reported the same way (CLI11's std::endl would fail it unseen).
      if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        std::ostringstream text;
        const int status = app.exit(e, text);
        kivpkg::Output output;
        output.stream() << text.view();
        return output.finish() == kivpkg::kSuccess ? status : kivpkg::kFailure;
      }
      // A first word that names no command is the likelier mistake than a missing one.
      const auto left = app.remaining();
      const bool unknown_command = app.get_subcommands().empty() && !left.empty();
      std::cerr << "kivpkg: " << (unknown_command ? "unknown command " + left.front() : e.what())
                << "\n\n"
                // The usage of whatever was being parsed: the subcommand's when one was named.
                << app.help();
      return kivpkg::kUsage;
    }
    try {
      for (const auto& [command, action] : commands) {
        if (command->parsed()) return action();
      }
    } catch (const kivpkg::UsageError& e) {
      std::cerr << "kivpkg: " << e.what() << "\n\n" << app.help();
      return kivpkg::kUsage;
    } catch (const std::exception& e) {
      std::cerr << "kivpkg: " << e.what() << '\n';
      return kivpkg::kFailure;
    }
    return kivpkg::kUsage;
  }();
  if (auto error = kiv_tools::close_standard_output()) {
    kivpkg::report_failure("standard output", error.message());
    if (status == kivpkg::kSuccess) status = kivpkg::kFailure;
  }
  // The packages read are still held (read_package); the process ends without freeing them.
  return kiv_tools::end_process(status, kivpkg::kFailure);
}
