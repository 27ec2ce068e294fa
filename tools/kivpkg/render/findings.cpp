/*
 * Turns one lint finding, or a count of findings left out, into a finished string: a text line
 * ending in a newline, or a JSON value without one. Each JSON function fills a fresh StringBuffer
 * and returns its contents, and the text values in it pass through write_string. Nothing is kept
 * between calls, so joining the pieces is up to the caller.
 */
#include "kivpkg/render/findings.hpp"

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "kivpkg/render/json_text.hpp"

namespace kivpkg {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Invalid UTF-8 is replaced before the writer adds quotes and escapes. `safe` may point into
// `scratch`, which therefore has to live until String returns.
void write_string(Writer& writer, std::string_view text) {
  std::string scratch;
  const std::string_view safe = json_safe_text(text, scratch);
  writer.String(safe.data(), static_cast<rapidjson::SizeType>(safe.size()));
}

}  // namespace

std::string finding_line(std::string_view path, const kiv_package::Finding& finding) {
  return fmt::format("{}: {}[{}] {}: {}\n", path, kiv_package::severity_name(finding.severity),
                     finding.rule, finding.record, finding.detail);
}

std::string more_findings_line(std::string_view path, std::string_view rule,
                               kiv_package::Severity severity, std::uint64_t count) {
  return fmt::format("{}: … and {} more {} {}{} (--max-findings 0 shows all)\n", path,
                     grouped_digits(count), rule, kiv_package::severity_name(severity),
                     count == 1 ? "" : "s");
}

std::string json_string(std::string_view text) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  write_string(writer, text);
  return {buffer.GetString(), buffer.GetSize()};
}

std::string finding_json(const kiv_package::Finding& finding) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  writer.Key("rule");
  write_string(writer, finding.rule);
  writer.Key("severity");
  write_string(writer, kiv_package::severity_name(finding.severity));
  writer.Key("record");
  write_string(writer, finding.record);
  writer.Key("kind");
  // The variant of the error by name, as scripts match on it.
  write_string(writer, kiv_package::PackageError::kind_name(finding.error.kind()));
  writer.Key("message");
  write_string(writer, kiv_package::finding_message(finding));
  writer.Key("debug");
  write_string(writer, finding.error.debug());
  writer.Key("detail");
  write_string(writer, finding.detail);
  writer.EndObject();
  return {buffer.GetString(), buffer.GetSize()};
}

std::string grouped_digits(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the count of digits left is a multiple of three: 1234567 gets them at
    // i = 1 and i = 4, giving 1,234,567. Without the i != 0 test, 979900 would start with one.
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace kivpkg
