/*
 * Turns lint findings into text and hands it back as strings, leaving the writing to the caller.
 * People get one line per finding, while scripts get one compact JSON object per package, closed
 * by a line feed. Paths and finding texts bound for JSON pass through one helper that makes them
 * safe first; the keys are fixed literals and go straight to the writer.
 */
#include "kivpkg/render/findings.hpp"

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "kivpkg/render/json_text.hpp"

namespace kivpkg {

namespace {

// The view returned may point into `scratch`, so `scratch` has to stay alive until the writer has
// taken the characters.
void write_string(rapidjson::Writer<rapidjson::StringBuffer>& writer, std::string_view text) {
  std::string scratch;
  const std::string_view safe = json_safe_text(text, scratch);
  writer.String(safe.data(), static_cast<rapidjson::SizeType>(safe.size()));
}

}  // namespace

std::string finding_line(std::string_view path, const kiv_package::Finding& finding) {
  return fmt::format("{}: {}[{}] {}: {}\n", path, kiv_package::severity_name(finding.severity),
                     finding.rule, finding.record, finding.detail);
}

// A package without findings still gets its line, with an empty array:
// {"path":"a.kivpkg","findings":[]}.
std::string findings_json_line(std::string_view path,
                               std::span<const kiv_package::Finding> findings) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("path");
  write_string(writer, path);
  writer.Key("findings");
  writer.StartArray();
  for (const kiv_package::Finding& finding : findings) {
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
    // A warning is lint's own sentence; only an error is the package error a read gives.
    write_string(writer, finding.severity == kiv_package::Severity::Warning
                             ? finding.detail
                             : finding.error.message());
    writer.Key("debug");
    write_string(writer, finding.error.debug());
    writer.Key("detail");
    write_string(writer, finding.detail);
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  std::string line(buffer.GetString(), buffer.GetSize());
  line += '\n';
  return line;
}

}  // namespace kivpkg
