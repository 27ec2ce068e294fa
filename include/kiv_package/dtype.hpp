#pragma once

// The element types a binding's `dtype` may name. The package carries the name as text; these
// are the names the library knows the width and kind of.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kiv_package {

enum class ElementKind {
  Float,     // IEEE 754 binary16, binary32, binary64
  BFloat,    // bfloat16: the upper half of a binary32
  Signed,    // two's complement integer
  Unsigned,  // unsigned integer
  Bool,      // one byte, 0 or 1
};

struct ElementType {
  ElementKind kind = ElementKind::Unsigned;
  std::size_t size = 1;  // bytes per element
  friend constexpr bool operator==(const ElementType&, const ElementType&) = default;
};

// A dtype name and the element type it names.
struct NamedElementType {
  std::string_view name;  // exact, lowercase: "f32", "bf16", "u8", "bool", ...
  ElementType type;
};

// Every dtype the library knows: the one table lint, the tensor operations and the documentation
// go by.
inline constexpr std::array<NamedElementType, 13> kElementTypes{{
    {"f32", {ElementKind::Float, 4}},
    {"f16", {ElementKind::Float, 2}},
    {"bf16", {ElementKind::BFloat, 2}},
    {"f64", {ElementKind::Float, 8}},
    {"i64", {ElementKind::Signed, 8}},
    {"u64", {ElementKind::Unsigned, 8}},
    {"i32", {ElementKind::Signed, 4}},
    {"u32", {ElementKind::Unsigned, 4}},
    {"i16", {ElementKind::Signed, 2}},
    {"u16", {ElementKind::Unsigned, 2}},
    {"i8", {ElementKind::Signed, 1}},
    {"u8", {ElementKind::Unsigned, 1}},
    {"bool", {ElementKind::Bool, 1}},
}};

// The element type `dtype` names, or nothing for a name the library does not know.
[[nodiscard]] constexpr std::optional<ElementType> element_type(std::string_view dtype) {
  for (const NamedElementType& named : kElementTypes) {
    if (named.name == dtype) return named.type;
  }
  return std::nullopt;
}

// The element type as the array interface protocol (and so numpy and .npy files) writes it:
// byte order, kind letter, size ("<f4", "|u1", "|b1"). bfloat16 has no letter there and is
// written as the unsigned 16-bit integers that hold it, "<u2".
[[nodiscard]] constexpr std::string_view array_typestr(ElementType type) {
  switch (type.kind) {
    case ElementKind::Bool:
      return "|b1";
    case ElementKind::BFloat:
      return "<u2";
    case ElementKind::Float:
      return type.size == 2 ? "<f2" : type.size == 4 ? "<f4" : "<f8";
    case ElementKind::Signed:
      return type.size == 1 ? "|i1" : type.size == 2 ? "<i2" : type.size == 4 ? "<i4" : "<i8";
    case ElementKind::Unsigned:
      break;
  }
  return type.size == 1 ? "|u1" : type.size == 2 ? "<u2" : type.size == 4 ? "<u4" : "<u8";
}

// Bytes per element of `dtype`, or nothing for a name the library does not know.
[[nodiscard]] constexpr std::optional<std::size_t> element_size(std::string_view dtype) {
  const auto type = element_type(dtype);
  if (!type) return std::nullopt;
  return type->size;
}

}  // namespace kiv_package
