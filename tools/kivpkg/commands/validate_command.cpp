// kivpkg validate [-j N] [--json] PATH...: reads every package and says which pass.

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <kiv_package/error.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/render/json_out.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/number.hpp"
#include "kivpkg/support/ordered_text.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/support/package_paths.hpp"

namespace kivpkg {
namespace {

// Reads packages on several threads and prints a verdict for each, then the counts. The action
// expands the paths into one list, and OrderedText runs a lambda over it that calls judge, counts
// a pass and writes the line. A package that fails becomes a Verdict instead of ending the run, so
// the others are still read. The counts are made after the run, and one failed package is enough
// for a failing exit status.
struct Verdict {
  std::optional<kiv_package::PackageError> error;  // none when the package passed
  // Printed after "path: ", hence taken from message_after_path so the path is not said twice.
  std::string text;  // for people, when it did not
};

Verdict judge(const std::string& path) {
  // The package is dropped on return, so a worker holds at most one at a time.
  try {
    // Uses try_read_package, not read_package, whose packages stay held until the process ends;
    // over a large folder that would add up.
    auto app = try_read_package(path);
    if (app) return {};
    // Copied out first, because the next line moves the error away.
    std::string text = app.error().message_after_path();
    return {.error = std::move(app.error()), .text = std::move(text)};
  } catch (const std::exception& e) {
    // Out of memory on one package fails that package, not the whole run.
    return {.error = kiv_package::PackageError::invalid(e.what()), .text = e.what()};
  }
}

// {"path", "ok", "error": {"kind", "message", "debug"} or null}
std::string verdict_json(const std::string& path, const Verdict& verdict) {
  // A pass gives {"path":"a.kivpkg","ok":true,"error":null}: the error key is present either way,
  // so a reader finds the same keys on each line.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  json_key(w, "path"), json_text(w, path);
  json_key(w, "ok"), w.Bool(!verdict.error);
  json_key(w, "error");
  if (!verdict.error) {
    w.Null();
  } else {
    const kiv_package::PackageError& error = *verdict.error;
    w.StartObject();
    json_key(w, "kind"), json_text(w, kiv_package::PackageError::kind_name(error.kind()));
    json_key(w, "message"), json_text(w, error.message());
    json_key(w, "debug"), json_text(w, error.debug());
    w.EndObject();
  }
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace

Action add_validate_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "validate", "Read and validate packages; folders are searched for *.kivpkg files");
  struct Options {
    std::vector<std::string> paths;
    bool json = false;
    // hardware_concurrency may return 0 when it cannot tell; the max keeps the default at 1 or
    // more, the lower bound --jobs accepts.
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  };
  auto options = std::make_shared<Options>();
  command->add_flag("--json", options->json, "One JSON object per package per line, then the counts");
  add_number_option(*command, "-j,--jobs", options->jobs, "Packages read at a time (default: cores)",
                    1, 1024)
      ->capture_default_str();
  command->add_option("PATH", options->paths, "Package files or folders, - for standard input")->required();

  return [options]() -> int {
    refuse_standard_input_twice(std::vector<std::string_view>(options->paths.begin(), options->paths.end()));
    // Checked before expansion, so a folder with nothing to read is a usage error and not a green
    // "0 passed, 0 failed".
    if (const auto empty = folder_without_packages(options->paths)) {
      report_failure(*empty, "no packages (*.kivpkg) in this folder");
      return kUsage;
    }
    const std::vector<std::string> packages = expand_package_paths(options->paths);
    Output out;
    // Atomic because lambdas on different workers may add to it at the same time.
    std::atomic<std::size_t> passed = 0;
    OrderedText text(out.stream(), packages.size());
    // Runs for several paths at once: anything shared that is added to this lambda needs the same
    // care as the counter.
    text.run(packages, options->jobs, [&](const std::string& path, OrderedText::Writer& writer) {
      const Verdict verdict = judge(path);
      if (!verdict.error) ++passed;
      writer.write(options->json ? verdict_json(path, verdict)
                                 : fmt::format("{}: {}\n", path, verdict.error ? verdict.text : "ok"));
    });
    // Read only after the run is over. A package adds at most one to passed, so the unsigned
    // difference cannot wrap: 10 packages with 8 passed give 2.
    const std::size_t failed = packages.size() - passed;
    // Doubled braces are fmt's escape for one: 8 and 2 give {"passed":8,"failed":2}.
    out.stream() << (options->json ? fmt::format("{{\"passed\":{},\"failed\":{}}}\n", passed.load(), failed)
                                   : fmt::format("{} passed, {} failed\n", passed, failed));
    const int status = out.finish();
    // Finishing the output comes first even when packages failed; a failed package then outweighs
    // whatever status that gave.
    return failed != 0 ? kFailure : status;
  };
}

}  // namespace kivpkg
