// kivpkg build [--no-validate] -o PACKAGE JSON: a package from the JSON `dump --json --with-data`
// writes, so a package can be edited as JSON (with jq, say) and built again.

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <kj/exception.h>

#include <kiv_package/error.hpp>
#include <kiv_package/lint.hpp>
#include <kiv_package/writer.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/render/json_read.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/support/output.hpp"

namespace kivpkg {
namespace {

// The whole text of `path`, or of standard input for "-", up to its first NUL byte: no JSON text
// holds one and the parse refuses it there, so nothing past it is read (`- < /dev/zero` ends).
std::expected<std::string, std::error_code> read_text(const std::string& path) {
  const auto failed = [] { return std::unexpected(std::error_code(errno != 0 ? errno : EIO, std::system_category())); };
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(path == "-" ? nullptr : std::fopen(path.c_str(), "rb"),
                                                        &std::fclose);
  if (path != "-" && !opened) return failed();
  std::FILE* file = path == "-" ? stdin : opened.get();
  std::string text;
  std::array<char, 1 << 16> chunk;
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
    const std::string_view read(chunk.data(), got);
    const std::size_t nul = read.find('\0');
    text.append(read.substr(0, nul == std::string_view::npos ? got : nul + 1));
    if (nul != std::string_view::npos) return text;
    if (got < chunk.size()) break;
  }
  if (std::ferror(file)) return failed();
  return text;
}

// A validation failure named by the record at fault, as lint names it: the JSON's author has to
// find it in a file of thousands of records.
std::string failure_with_record(const kiv_package::Application& app, const kiv_package::PackageError& error) {
  if (error.kind() != kiv_package::PackageError::Kind::Invalid) return error.message();
  for (const kiv_package::Finding& finding : kiv_package::lint(app)) {
    if (finding.error == error && !finding.record.empty()) return finding.record + ": " + error.message();
  }
  return error.message();
}

}  // namespace

Action add_build_command(CLI::App& app) {
  auto* command = app.add_subcommand("build", "Write a package from the JSON of dump --json --with-data");
  struct Options {
    std::string path;
    std::string output;
    bool no_validate = false;
  };
  auto options = std::make_shared<Options>();
  command->add_option("-o,--output", options->output, "Package file to write, - for standard output")
      ->required();
  command->add_flag("--no-validate", options->no_validate,
                    "Write the package even when it would not read (to make broken packages on purpose)");
  command->add_option("JSON", options->path, "JSON file, - for standard input")->required();

  return [options]() -> int {
    const std::string subject = options->path == "-" ? "standard input" : options->path;
    Output out(options->output, options->path);
    if (!out.open()) return kFailure;
    auto text = read_text(options->path);
    if (!text) {
      report_failure(subject, text.error().message());
      return kFailure;
    }
    const auto app = read_json_package(*text);
    text->clear();
    text->shrink_to_fit();
    if (!app) {
      report_failure(subject, app.error());
      return kFailure;
    }
    std::vector<std::byte> bytes;
    if (options->no_validate) {
      auto built = kiv_package::package_bytes(*app);
      if (!built) {
        report_failure(subject, built.error().message());
        return kFailure;
      }
      bytes = std::move(*built);
    } else {
      auto checked = kiv_package::checked_package_bytes(*app);
      if (!checked) {
        report_failure(subject, failure_with_record(*app, checked.error()));
        return kFailure;
      }
      bytes = std::move(*checked);
    }
    out.stream().write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
    return out.finish();
  };
}

}  // namespace kivpkg
