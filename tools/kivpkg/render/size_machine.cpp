// kivpkg size for scripts: CSV with RFC 4180 quoting (a name holding a comma, a quote or a line
// break stays one field), and JSON walked from the results' descriptions.

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/writer.h>

#include "kivpkg/render/json_out.hpp"
#include "kivpkg/render/result_json.hpp"
#include "kivpkg/render/size_report.hpp"

namespace kivpkg {
namespace {

// Text without a comma, quote or line break is returned as it stands. Otherwise it is wrapped in
// quotes and its own quotes are doubled: a,"b becomes "a,""b".
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// Commas go between fields, so an empty last field still shows as a trailing comma and the column
// count holds. Lines end in CRLF, as the RFC has them.
void csv_line(const std::vector<std::string>& fields, OutputBuffer& out) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.Put(',');
    out.append(csv_field(fields[i]));
  }
  out.append("\r\n");
}

}  // namespace

void write_size_csv(const kiv_package::SizeTable& table, OutputBuffer& out) {
  // The path's columns come first under the dimensions' names; the figures pushed below must keep
  // the order of the names added here.
  std::vector<std::string> header = table.dimensions;
  for (const char* column : {"memory_bytes", "file_bytes", "tiles", "max_tile_bytes"}) header.emplace_back(column);
  csv_line(header, out);
  for (const kiv_package::SizeRow& row : table.rows) {
    // A path shorter than the dimensions is a subtotal. With two dimensions, a path of one name is
    // skipped and a path of two is written, so summing a column does not count bytes twice and the
    // columns line up with the header.
    if (row.path.size() != table.dimensions.size()) continue;
    std::vector<std::string> fields = row.path;
    for (const auto n : {row.memory_bytes, row.file_bytes, row.tiles, row.max_tile_bytes}) {
      fields.push_back(std::to_string(n));
    }
    csv_line(fields, out);
  }
}

void write_size_diff_csv(const kiv_package::SizeDiff& diff, OutputBuffer& out) {
  std::vector<std::string> header = diff.dimensions;
  for (const char* column : {"change", "before_bytes", "after_bytes", "delta_bytes", "delta_percent"}) {
    header.emplace_back(column);
  }
  csv_line(header, out);
  for (const kiv_package::SizeChange& row : diff.rows) {
    if (row.path.size() != diff.dimensions.size()) continue;
    std::vector<std::string> fields = row.path;
    fields.push_back(row.change);
    fields.push_back(std::to_string(row.before_bytes));
    fields.push_back(std::to_string(row.after_bytes));
    // A plain signed number, without the plus sign that the text output adds.
    fields.push_back(std::to_string(row.delta_bytes));
    // No percent gives an empty field, which keeps the column in place.
    fields.push_back(row.delta_percent ? fmt::format("{}", *row.delta_percent) : std::string());
    csv_line(fields, out);
  }
}

// The key "diff" is left out, not null, when there is no baseline. The writer puts its text
// straight into `out`, so the closing newline has to follow EndObject.
void write_size_json(const std::string& package, const kiv_package::SizeTable& table,
                     const kiv_package::SizeDiff* diff, OutputBuffer& out) {
  rapidjson::Writer<OutputBuffer> w(out);
  w.StartObject();
  json_key(w, "package");
  json_text(w, package);
  json_key(w, "size");
  write_result_json(w, table);
  if (diff != nullptr) {
    json_key(w, "diff");
    write_result_json(w, *diff);
  }
  w.EndObject();
  out.Put('\n');
}

}  // namespace kivpkg
