// Whether an array given for a host tensor is that tensor: its element type and its shape.

#include <string>

#include "kiv_package/tensor_io.hpp"

namespace kiv_package {

namespace {

// The name numpy gives an array interface type, for messages; the type itself when it has none
// we know.
std::string numpy_name(std::string_view typestr) {
  struct Named {
    std::string_view typestr, name;
  };
  static constexpr Named kNames[] = {
      {"<f2", "float16"}, {"<f4", "float32"}, {"<f8", "float64"}, {"|i1", "int8"},
      {"<i2", "int16"},   {"<i4", "int32"},   {"<i8", "int64"},   {"|u1", "uint8"},
      {"<u2", "uint16"},  {"<u4", "uint32"},  {"<u8", "uint64"},  {"|b1", "bool"},
  };
  for (const Named& named : kNames) {
    if (named.typestr == typestr) return std::string(named.name);
  }
  return std::string(typestr);
}

template <typename Number>
std::string shape_text(std::span<const Number> shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  if (shape.size() == 1) text += ',';
  return text + ")";
}

// The number of elements of `shape`, or nothing when it passes 2^64 - 1.
template <typename Number>
std::optional<std::uint64_t> elements(std::span<const Number> shape) {
  std::uint64_t count = 1;
  for (const Number dimension : shape) {
    if (dimension != 0 && count > ~std::uint64_t{0} / dimension) return std::nullopt;
    count *= dimension;
  }
  return count;
}

bool same_shape(std::span<const std::uint32_t> binding, std::span<const std::uint64_t> array) {
  if (binding.size() != array.size()) return false;
  for (std::size_t i = 0; i < binding.size(); ++i) {
    if (binding[i] != array[i]) return false;
  }
  return true;
}

}  // namespace

std::expected<void, PackageError> check_host_array(const Binding& binding, std::string_view typestr,
                                                   std::span<const std::uint64_t> shape) {
  const auto element = element_type(binding.dtype);
  if (!element) return {};
  // numpy writes "=" for the machine's own order, which is little-endian wherever this runs.
  std::string given(typestr);
  if (given.size() > 1 && given.front() == '=') given.front() = '<';
  const std::string_view wanted = array_typestr(*element);
  if (given != wanted) {
    return std::unexpected(PackageError::argument(
        "tensor " + binding.name + " is " + binding.dtype + " (" + numpy_name(wanted) +
        "), the array is " + numpy_name(given)));
  }
  const std::span<const std::uint32_t> expected(binding.shape);
  if (same_shape(expected, shape)) return {};
  const auto count = elements(expected);
  if (shape.size() == 1 && count && shape[0] == *count) return {};
  return std::unexpected(PackageError::argument("tensor " + binding.name + " has shape " +
                                                shape_text(expected) + ", the array " +
                                                shape_text(shape)));
}

}  // namespace kiv_package
