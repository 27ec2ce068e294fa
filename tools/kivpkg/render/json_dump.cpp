// The JSON dump as text: the library's walk (kiv_package/dump_json.hpp) written through
// RapidJSON's streaming Writer.

#include <cstdint>
#include <span>
#include <string_view>

#include <rapidjson/writer.h>

#include <kiv_package/dump_json.hpp>

#include "kivpkg/render/dump.hpp"
#include "kivpkg/render/segment_bytes.hpp"
#include "kivpkg/support/output_buffer.hpp"

namespace kivpkg {
namespace {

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

class JsonText final : public kiv_package::DumpJsonWriter {
 public:
  explicit JsonText(OutputBuffer& out) : out_(out), writer_(out) {}

  void begin_object(std::string_view key, std::size_t) override {
    put_key(key);
    writer_.StartObject();
  }
  void end_object() override { writer_.EndObject(); }
  void begin_array(std::string_view key, std::size_t) override {
    put_key(key);
    writer_.StartArray();
  }
  void end_array() override { writer_.EndArray(); }
  void number(std::string_view key, std::uint64_t value) override {
    put_key(key);
    writer_.Uint64(value);
  }
  void numbers(std::string_view key, std::span<const std::uint32_t> values) override {
    put_key(key);
    writer_.StartArray();
    for (const std::uint32_t value : values) writer_.Uint(value);
    writer_.EndArray();
  }
  void text(std::string_view key, std::string_view value) override {
    put_key(key);
    writer_.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  }
  void member(std::string_view key, std::string_view name) override { text(key, name); }
  void base64(std::string_view key, std::span<const std::byte> bytes) override {
    put_key(key);
    // Base64 needs no escaping: the writer places the opening quote (and any separator), the
    // encoding streams straight into the output behind it.
    writer_.RawValue("\"", 1, rapidjson::kStringType);
    append_base64(out_, bytes);
    out_.Put('"');
  }

 private:
  void put_key(std::string_view key) {
    if (!key.empty()) writer_.PlainKey(key);
  }

  OutputBuffer& out_;
  KeyWriter writer_;
};

}  // namespace

std::error_code write_json_dump(const kiv_package::Application& app, std::ostream& out, bool with_data) {
  OutputBuffer buffer(out);
  JsonText text(buffer);
  kiv_package::write_dump_json(app, text, with_data);
  buffer.Put('\n');
  buffer.Flush();
  return buffer.error();
}

}  // namespace kivpkg
