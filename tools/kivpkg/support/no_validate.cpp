/*
 * Adds the --no-validate flag and writes a package's validation errors to standard error. Lint
 * passes its findings to a sink that drops warnings, gathers error lines into blocks and remembers
 * whether there was an error.
 */
#include "kivpkg/support/no_validate.hpp"

#include <iostream>
#include <string>

#include <kiv_package/lint.hpp>

#include "kivpkg/render/findings.hpp"

namespace kivpkg {
namespace {

using kiv_package::Finding;
using kiv_package::Severity;

// Writes the error findings as they come, in blocks: a package may have millions.
class ErrorLines final : public kiv_package::FindingSink {
 public:
  // Keeps only a view of `path`, which must outlive the sink.
  explicit ErrorLines(std::string_view path) : path_(path) {}
  ~ErrorLines() override { flush(); }

  bool take(Finding finding) override {
    if (finding.severity != Severity::Error) return true;
    any = true;
    text_ += finding_line(path_, finding);
    if (text_.size() >= kBlock) flush();
    return true;
  }
  // A warning is not written, so its texts need not be built.
  bool wants(std::string_view rule) override {
    // A rule missing from the table counts as wanted; `take` still sorts its findings by their own
    // severity.
    for (const auto& known : kiv_package::lint_rules()) {
      if (known.id == rule) return known.severity == Severity::Error;
    }
    return true;
  }

  void flush() {
    std::cerr.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    std::cerr.flush();
    text_.clear();
  }

  bool any = false;

 private:
  // Checked after a line is added, so the buffer can pass 64 KiB by part of one line.
  static constexpr std::size_t kBlock = 64 * 1024;
  std::string_view path_;
  std::string text_;
};

}  // namespace

void add_no_validate_flag(CLI::App& command, bool& no_validate) {
  command.add_flag("--no-validate", no_validate,
                   "Show a package that does not validate as it stands; its validation errors "
                   "follow on standard error (exit 1)");
}

bool report_validation_errors(std::string_view path, const kiv_package::Application& app) {
  ErrorLines lines(path);
  kiv_package::lint(app, lines);
  // Writes the last, partly filled block before the caller goes on; the destructor then has
  // nothing left to write.
  lines.flush();
  return lines.any;
}

}  // namespace kivpkg
