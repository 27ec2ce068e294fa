// kivpkg validate [-j N] PATH...: reads every package and says which pass.

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/support/ordered_text.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/support/package_paths.hpp"

namespace kivpkg {
namespace {

struct Verdict {
  bool ok = false;
  std::string error;  // for people, when not ok
};

Verdict judge(const std::string& path) {
  // The package is dropped on return, so a worker holds at most one at a time.
  try {
    const auto app = try_read_package(path);
    if (app) return {.ok = true, .error = {}};
    return {.ok = false, .error = app.error().message_after_path()};
  } catch (const std::exception& e) {
    // Out of memory on one package fails that package, not the whole run.
    return {.ok = false, .error = e.what()};
  }
}

}  // namespace

Action add_validate_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "validate", "Read and validate packages; folders are searched for *.kivpkg files");
  struct Options {
    std::vector<std::string> paths;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  };
  auto options = std::make_shared<Options>();
  add_number_option(*command, "-j,--jobs", options->jobs, "Packages read at a time (default: cores)",
                    1, 1024)
      ->capture_default_str();
  command->add_option("PATH", options->paths, "Package files or folders, - for standard input")->required();

  return [options]() -> int {
    refuse_standard_input_twice(std::vector<std::string_view>(options->paths.begin(), options->paths.end()));
    if (const auto empty = folder_without_packages(options->paths)) {
      report_failure(*empty, "no packages (*.kivpkg) in this folder");
      return kUsage;
    }
    const std::vector<std::string> packages = expand_package_paths(options->paths);
    Output out;
    std::atomic<std::size_t> passed = 0;
    OrderedText text(out.stream(), packages.size());
    text.run(packages, options->jobs, [&](const std::string& path, OrderedText::Writer& writer) {
      const Verdict verdict = judge(path);
      if (verdict.ok) ++passed;
      writer.write(fmt::format("{}: {}\n", path, verdict.ok ? "ok" : verdict.error));
    });
    const std::size_t failed = packages.size() - passed;
    out.stream() << fmt::format("{} passed, {} failed\n", passed, failed);
    const int status = out.finish();
    return failed != 0 ? kFailure : status;
  };
}

}  // namespace kivpkg
