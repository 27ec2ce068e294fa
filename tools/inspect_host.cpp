// inspect_host PACKAGE: prints one line per host call of the package, then one line for each of
// ten probe tiles listing the pieces of output tensors that live there. Any failure ends the
// command with a one-line report on standard error and exit status 101; nothing else reaches
// standard output after it.
//
// Only formatting lives here; reading and judging the package is the library's business.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/process_end.hpp"
#include "kiv_package/application.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/input.hpp"
#include "kiv_package/utf8.hpp"

namespace {

using namespace kiv_package;

constexpr int kFailureStatus = 101;
constexpr std::uint32_t kProbeTiles[] = {0, 1, 2, 3, 29, 31, 63, 64, 1409, 1471};

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

int fail(std::string_view content) {
  std::string report = "Error: ";
  report += content;
  report += '\n';
  // Nowhere is left to report a failure to write the report itself.
  (void)write_all(STDERR_FILENO, report);
  return kFailureStatus;
}

void append_list(std::string& out, const std::vector<std::uint32_t>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(values[i]);
  }
  out += ']';
}

std::string render(const Application& app) {
  std::string out;
  for (const HostCall& call : app.host_exchange.calls) {
    out += "call=";
    out += call.name;
    out += " phases=";
    out += std::to_string(call.phases);
    out += " input_ends=";
    append_list(out, call.input_batch_ends);
    out += " output_ends=";
    append_list(out, call.output_batch_ends);
    out += '\n';
  }

  // Names are viewed in `app`, which outlives the map.
  std::map<std::uint32_t, std::vector<std::pair<std::string_view, std::uint64_t>>> by_tile;
  for (const Binding& output : app.outputs) {
    for (const RegionSlice& slice : output.slices) {
      by_tile[slice.tile].emplace_back(output.name, slice.size);
    }
  }
  for (const std::uint32_t tile : kProbeTiles) {
    out += "tile=";
    out += std::to_string(tile);
    out += " outputs=";
    const auto found = by_tile.find(tile);
    if (found == by_tile.end()) {
      out += "None\n";
      continue;
    }
    out += "Some([";
    bool first = true;
    for (const auto& [name, size] : found->second) {
      if (!first) out += ", ";
      first = false;
      out += '(';
      out += quote_debug(name);
      out += ", ";
      out += std::to_string(size);
      out += ')';
    }
    out += "])\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away is a failed write like any other, reported with status 101, not a
  // death by signal.
  std::signal(SIGPIPE, SIG_IGN);

  if (argc < 2) return fail("package path");
  const std::string_view path = argv[1];
  if (!check_utf8(path)) return fail("package path is not valid UTF-8");

  auto input = FileInput::open(std::string(path));
  if (!input) return fail(debug_os_error(input.error().io_error()->code));
  auto app = Application::read(std::move(*input));
  if (!app) return fail(app.error().debug());

  // The whole listing goes out in as few writes as the system allows.
  if (auto error = write_all(STDOUT_FILENO, render(*app))) {
    return fail("failed printing to stdout: " + debug_os_error(error));
  }
  if (auto error = kiv_tools::close_standard_output()) {
    return fail("failed printing to stdout: " + debug_os_error(error));
  }
  // The records are not freed one by one: the process ends here.
  return kiv_tools::end_process(0, kFailureStatus);
}
