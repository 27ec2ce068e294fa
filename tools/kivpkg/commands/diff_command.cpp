// kivpkg diff [--json] [--no-validate] OLD NEW: the differences between two packages, one per line.

#include <memory>
#include <string>

#include <rapidjson/writer.h>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"
#include "kivpkg/render/json_text.hpp"
#include "kivpkg/support/no_validate.hpp"
#include "kivpkg/support/output.hpp"
#include "kivpkg/support/output_buffer.hpp"
#include "kivpkg/render/package_diff.hpp"

namespace kivpkg {
namespace {

// Compares two packages and writes each difference as it is found, either as a text line or as an
// element of one JSON object, through a buffer over the command's output. Constructing this class
// opens the object and its array, add() appends one element, and finish() closes both, so the
// calls must come in that order with finish() once at the end. The exit status then combines
// differences found, validation errors and the result of the write.
class JsonDifferences {
 public:
  explicit JsonDifferences(OutputBuffer& out) : writer_(out) {
    writer_.StartObject();
    writer_.Key("differences");
    writer_.StartArray();
  }
  // Nothing closes the array on destruction, so skipping this call would leave the JSON cut short.
  // With no add() before it the result is {"differences":[]}.
  void finish() {
    writer_.EndArray();
    writer_.EndObject();
  }

  void add(const Difference& d) {
    writer_.StartObject();
    writer_.Key("path");
    string(d.path);
    writer_.Key("change");
    switch (d.kind) {
      case Difference::Kind::Changed:
        writer_.String("changed");
        value("old", d.old_value);
        value("new", d.new_value);
        break;
      case Difference::Kind::Added:
        writer_.String("added");
        value("new", d.new_value);
        break;
      case Difference::Kind::Removed:
        writer_.String("removed");
        value("old", d.old_value);
        break;
      case Difference::Kind::Bytes:
        writer_.String("bytes");
        writer_.Key("old_size");
        writer_.Uint64(d.old_size);
        writer_.Key("new_size");
        writer_.Uint64(d.new_size);
        writer_.Key("first_difference");
        writer_.Uint64(d.first_difference);
        break;
    }
    writer_.EndObject();
  }

 private:
  // The view may point into scratch_, which the next call reuses, so it is written out at once.
  // The length is passed because a string_view need not end in a NUL.
  void string(std::string_view text) {
    const std::string_view safe = json_safe_text(text, scratch_);
    writer_.String(safe.data(), static_cast<rapidjson::SizeType>(safe.size()));
  }
  // An absent value returns before its key is written, since a key with nothing after it would
  // break the object. An Enum with empty text falls back to its number: number 7 gives "new":7,
  // while text "x" gives "new":"x".
  void value(const char* key, const DiffValue& v) {
    if (v.type == DiffValue::Type::None) return;
    writer_.Key(key);
    if (v.type == DiffValue::Type::Number || (v.type == DiffValue::Type::Enum && v.text.empty())) {
      writer_.Uint64(v.number);
    } else {
      string(v.text);
    }
  }

  rapidjson::Writer<OutputBuffer> writer_;
  std::string scratch_;
};

}  // namespace

Action add_diff_command(CLI::App& app) {
  auto* command = app.add_subcommand(
      "diff", "Show how two packages differ, field by field (exit 1 when they do)");
  struct Options {
    bool json = false;
    bool no_validate = false;
    std::string old_path;
    std::string new_path;
  };
  auto options = std::make_shared<Options>();
  command->add_flag("--json", options->json, "One JSON object listing the differences");
  add_no_validate_flag(*command, options->no_validate);
  command->add_option("OLD", options->old_path, "Package to compare from, - for standard input")->required();
  command->add_option("NEW", options->new_path, "Package to compare to, - for standard input")->required();

  return [options]() -> int {
    // Checked before either read, because standard input can be consumed only once and `- -` asks
    // for it twice.
    refuse_standard_input_twice({options->old_path, options->new_path});
    // Both are read before either is judged, so each failure is reported.
    const bool validate = !options->no_validate;
    const auto old_package = read_package_to_show(options->old_path, validate);
    const auto new_package = read_package_to_show(options->new_path, validate);
    // As diff(1): 1 says they differ, so a package that does not read is trouble, 2.
    if (!old_package || !new_package) return kUsage;

    Output output;
    OutputBuffer out(output.stream());
    bool any = false;
    if (options->json) {
      JsonDifferences json(out);
      for_each_difference(*old_package, *new_package, [&](const Difference& d) {
        any = true;
        json.add(d);
      });
      json.finish();
      out.Put('\n');
    } else {
      for_each_difference(*old_package, *new_package, [&](const Difference& d) {
        any = true;
        out.append(format_difference(d));
        out.Put('\n');
      });
    }
    // Text still held in the buffer has to reach the stream before finish() settles the status.
    out.Flush();
    const int status = output.finish();
    // Each side's errors under its own path, after the differences.
    bool invalid = false;
    if (options->no_validate) {
      invalid = report_validation_errors(options->old_path, *old_package);
      // The call stands left of || so that the second package is reported even when the first was
      // already invalid.
      invalid = report_validation_errors(options->new_path, *new_package) || invalid;
    }
    // The write status counts only when the packages are equal and no validation error was
    // reported.
    return any || invalid ? kFailure : status;
  };
}

}  // namespace kivpkg
