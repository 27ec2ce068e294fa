// Element types by name: every known name with its width, and names that are not known.

#include <string_view>

#include <gtest/gtest.h>

#include "kiv_package/dtype.hpp"

namespace kiv_package {
namespace {

TEST(Dtype, KnownNamesAndTheirWidths) {
  const struct {
    const char* name;
    ElementKind kind;
    std::size_t size;
  } cases[] = {
      {"f32", ElementKind::Float, 4},     {"f16", ElementKind::Float, 2},
      {"bf16", ElementKind::BFloat, 2},   {"f64", ElementKind::Float, 8},
      {"i64", ElementKind::Signed, 8},    {"u64", ElementKind::Unsigned, 8},
      {"i32", ElementKind::Signed, 4},    {"u32", ElementKind::Unsigned, 4},
      {"i16", ElementKind::Signed, 2},    {"u16", ElementKind::Unsigned, 2},
      {"i8", ElementKind::Signed, 1},     {"u8", ElementKind::Unsigned, 1},
      {"bool", ElementKind::Bool, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(element_type(c.name), (ElementType{c.kind, c.size})) << c.name;
    EXPECT_EQ(element_size(c.name), c.size) << c.name;
  }
}

TEST(Dtype, UnknownNamesHaveNoSize) {
  using namespace std::literals;
  // A name is compared whole, by length: a NUL inside it does not end it.
  for (const std::string_view name : {""sv, "F32"sv, "float32"sv, "f8"sv, "i4"sv, "complex64"sv, "f32 "sv, "u8\0x"sv}) {
    EXPECT_EQ(element_size(name), std::nullopt) << name;
  }
  static_assert(element_size("bf16") == 2 && !element_size("q4"));
}

}  // namespace
}  // namespace kiv_package
