// The trace's JSON keeps the bytes kivpkg always wrote with RapidJSON and {fmt}: strings escaped
// as RapidJSON escapes them, doubles in RapidJSON's digits (not always the shortest ones) and
// {fmt}'s "{}" where a clock stands in a sentence. Each is checked against the library it stands
// in for, the numbers on edge values and on many random ones of every exponent.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "timeline/double_text.hpp"
#include "timeline/json_writer.hpp"
#include "timeline/trace_output.hpp"

namespace kiv_package {
namespace {

std::string rapidjson_double(double value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.Double(value);
  return buffer.GetString();
}

std::vector<double> values() {
  std::vector<double> out = {0.0, -0.0, 1.0, 3.0, 0.5, 0.1, 1e-7, 1.5e-7, 1e-6, 0.000123, 1e21, 1e22, 1.5e22,
                             123456789012345678901.0, 1330.0, 1e15, 1e16, 9007199254740992.0, 1e-4, 1e-5,
                             std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(), 0x1p-1074, 0x1p53, 0x1p-53,
                             2.2712719748280848e-06, 32237649346420.062};
  std::mt19937_64 random(38);
  for (int i = 0; i < 200000; ++i) {
    // Any finite bit pattern, and the trace's own kind of number: a whole count of 2^-k.
    const double any = std::bit_cast<double>(random());
    if (std::isfinite(any)) out.push_back(any);
    out.push_back(std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 90)));
  }
  return out;
}

TEST(TraceNumbers, DoublesAreWrittenAsRapidJsonWritesThem) {
  int wrong = 0;
  for (double value : values()) {
    std::string ours;
    detail::append_json_double(ours, value);
    const std::string theirs = rapidjson_double(value);
    if (ours != theirs && ++wrong <= 5) ADD_FAILURE() << fmt::format("{:a}: {} not {}", value, ours, theirs);
  }
  EXPECT_EQ(wrong, 0);
}

TEST(TraceNumbers, ClocksInSentencesAreWrittenAsFmtWritesThem) {
  int wrong = 0;
  for (double value : values()) {
    std::string ours;
    detail::append_short_double(ours, value);
    const std::string theirs = fmt::format("{}", value);
    if (ours != theirs && ++wrong <= 5) ADD_FAILURE() << fmt::format("{:a}: {} not {}", value, ours, theirs);
  }
  EXPECT_EQ(wrong, 0);
}

TEST(TraceJsonText, ObjectsArraysAndStringsAreWrittenAsRapidJsonWritesThem) {
  std::string every_byte;
  for (int c = 1; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
  const std::vector<std::string> texts = {"", "plain", std::string("nul\0in", 6), "\"quoted\" \\ back/slash",
                                          "\u2028 \u00fc \U0001F600", every_byte};
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> theirs(buffer);
  std::ostringstream stream;
  {
    detail::TraceOutput out(stream);
    detail::JsonWriter ours(out);
    theirs.StartObject(), ours.start_object();
    for (const std::string& text : texts) {
      theirs.Key(text.data(), static_cast<rapidjson::SizeType>(text.size())), ours.key(text);
      theirs.StartArray(), ours.start_array();
      theirs.String(text.data(), static_cast<rapidjson::SizeType>(text.size())), ours.string(text);
      theirs.Uint64(~std::uint64_t{0}), ours.uint(~std::uint64_t{0});
      theirs.Bool(false), ours.boolean(false);
      theirs.Null(), ours.null();
      theirs.StartObject(), ours.start_object();
      theirs.EndObject(), ours.end_object();
      theirs.Double(0.25), ours.number(0.25);
      theirs.EndArray(), ours.end_array();
    }
    theirs.EndObject(), ours.end_object();
  }
  EXPECT_EQ(stream.str(), buffer.GetString());
}

}  // namespace
}  // namespace kiv_package
