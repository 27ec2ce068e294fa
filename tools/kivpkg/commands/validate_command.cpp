// kivpkg validate [-j N] PATH...: reads every package and says which pass.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/package_paths.hpp"

namespace kivpkg {
namespace {

struct Verdict {
  bool ok = false;
  std::string error;  // the debug rendering, when not ok
};

Verdict judge(const std::string& path) {
  // The package is dropped on return, so a worker holds at most one at a time.
  try {
    const auto app = try_read_package(path);
    if (app) return {.ok = true, .error = {}};
    return {.ok = false, .error = app.error().debug()};
  } catch (const std::exception& e) {
    // Out of memory on one package fails that package, not the whole run.
    return {.ok = false, .error = e.what()};
  }
}

// Reads `packages` on `jobs` threads and hands each verdict to `print` in the order of
// `packages`, as soon as it and all before it are known.
template <typename Print>
void read_in_order(const std::vector<std::string>& packages, unsigned jobs, Print print) {
  std::vector<std::optional<Verdict>> verdicts(packages.size());
  std::mutex mutex;
  std::condition_variable ready;
  std::size_t next = 0;

  auto work = [&] {
    for (;;) {
      std::size_t index;
      {
        std::lock_guard lock(mutex);
        if (next == packages.size()) return;
        index = next++;
      }
      // Each read is single-threaded and independent of the others.
      Verdict verdict = judge(packages[index]);
      {
        std::lock_guard lock(mutex);
        verdicts[index] = std::move(verdict);
      }
      ready.notify_one();
    }
  };

  std::vector<std::jthread> workers;
  const std::size_t count = std::min<std::size_t>(jobs, packages.size());
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);

  for (std::size_t printed = 0; printed < packages.size(); ++printed) {
    Verdict verdict;
    {
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return verdicts[printed].has_value(); });
      verdict = std::move(*verdicts[printed]);
      verdicts[printed].reset();
    }
    print(packages[printed], verdict);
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
  command->add_option("-j,--jobs", options->jobs, "Packages read at a time (default: cores)")
      ->check(CLI::Range(1u, 1024u))
      ->capture_default_str();
  command->add_option("PATH", options->paths, "Package files or folders")->required();

  return [options]() -> int {
    const std::vector<std::string> packages = expand_package_paths(options->paths);
    std::size_t passed = 0;
    read_in_order(packages, options->jobs, [&](const std::string& path, const Verdict& verdict) {
      if (verdict.ok) ++passed;
      std::cout << fmt::format("{}: {}\n", path, verdict.ok ? "ok" : verdict.error);
    });
    const std::size_t failed = packages.size() - passed;
    std::cout << fmt::format("{} passed, {} failed\n", passed, failed);
    const int status = finish_output(std::cout);
    return failed != 0 ? kFailure : status;
  };
}

}  // namespace kivpkg
