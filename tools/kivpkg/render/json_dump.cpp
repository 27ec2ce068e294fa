// The JSON back end of the record walk, on RapidJSON's streaming Writer: records become
// objects, lists arrays, enumerations their member names, every number a decimal JSON number.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/writer.h>

#include "kivpkg/render/dump.hpp"
#include "kivpkg/render/json_text.hpp"
#include "kivpkg/support/output_buffer.hpp"
#include "kivpkg/render/record_printer.hpp"
#include "kivpkg/render/segment_bytes.hpp"

namespace kivpkg {
namespace {

using kiv_package::FieldFormat;

// RapidJSON's Writer, plus keys written as they are: field names are plain identifiers, and
// scanning each of millions of them for characters to escape was the dump's largest cost.
class KeyWriter : public rapidjson::Writer<OutputBuffer> {
 public:
  using Writer::Writer;
  void PlainKey(std::string_view key) {
    Prefix(rapidjson::kStringType);  // the separator, and the writer's count of members
    os_->Put('"');
    os_->append(key);
    os_->Put('"');
  }
};

class JsonPrinter {
 public:
  JsonPrinter(OutputBuffer& out, bool with_data) : out_(out), writer_(out), with_data_(with_data) {}

  void begin_root() { writer_.StartObject(); }
  void end_root() { writer_.EndObject(); }

  void begin_record(std::string_view key) {
    put_key(key);
    writer_.StartObject();
  }
  void end_record() { writer_.EndObject(); }

  void begin_list(std::string_view key, std::size_t) {
    put_key(key);
    writer_.StartArray();
  }
  void end_list() { writer_.EndArray(); }

  void number(std::string_view key, std::uint64_t value, FieldFormat) {
    put_key(key);
    writer_.Uint64(value);
  }

  void numbers(std::string_view key, const std::vector<std::uint32_t>& values, FieldFormat) {
    put_key(key);
    writer_.StartArray();
    for (const std::uint32_t value : values) writer_.Uint(value);
    writer_.EndArray();
  }

  void text(std::string_view key, std::string_view value) {
    put_key(key);
    put_string(value);
  }

  void enumeration(std::string_view key, std::string_view name, std::uint64_t value) {
    put_key(key);
    if (name.empty()) {
      writer_.Uint64(value);  // not a member; records read from a package never hold one
    } else {
      put_string(name);
    }
  }

  void bytes(std::string_view key, const kiv_package::SharedBytes& bytes) {
    put_key(std::string(key) + "_size");
    writer_.Uint64(bytes.size());
    put_key(std::string(key) + "_sha256");
    put_string(sha256_hex(bytes.span()));
    if (with_data_) {
      put_key(std::string(key) + "_base64");
      // Base64 needs no escaping: the writer places the opening quote (and any separator), the
      // encoding streams straight into the output behind it.
      writer_.RawValue("\"", 1, rapidjson::kStringType);
      append_base64(out_, bytes.span());
      out_.Put('"');
    }
  }

 private:
  void put_key(std::string_view key) {
    if (!key.empty()) writer_.PlainKey(key);
  }
  void put_string(std::string_view value) {
    const std::string_view safe = json_safe_text(value, scratch_);
    writer_.String(safe.data(), static_cast<rapidjson::SizeType>(safe.size()));
  }

  OutputBuffer& out_;
  KeyWriter writer_;
  bool with_data_;
  std::string scratch_;
};

}  // namespace

std::error_code write_json_dump(const kiv_package::Application& app, std::ostream& out, bool with_data) {
  OutputBuffer buffer(out);
  JsonPrinter printer(buffer, with_data);
  printer.begin_root();
  print_fields(printer, app);
  printer.end_root();
  buffer.Put('\n');
  buffer.Flush();
  return buffer.error();
}

}  // namespace kivpkg
