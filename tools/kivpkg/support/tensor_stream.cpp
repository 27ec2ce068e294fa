#include "kivpkg/support/tensor_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include <fmt/format.h>

#include <kiv_package/binding_size.hpp>
#include <kiv_package/error.hpp>
#include <kiv_package/tensor_io.hpp>

#include "kivpkg/support/npy.hpp"

namespace kivpkg {

namespace {

using Bytes = std::vector<std::byte>;
using Read = std::expected<Bytes, std::string>;

std::unexpected<std::string> read_failure(std::error_code error) {
  return std::unexpected(kiv_package::PackageError(error).detail());
}

// Reads on until `bytes` holds `size` bytes or the stream ends. Memory grows with what
// arrives, never by more than doubling, so a short stream for a huge tensor costs what it sent.
std::expected<void, std::string> read_until(kiv_package::InputStream& input, Bytes& bytes, std::uint64_t size) {
  std::size_t filled = bytes.size();
  while (filled < size) {
    if (filled == bytes.size()) {
      const std::uint64_t step = std::max<std::uint64_t>(filled, 1 << 16);
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, filled + step)));
    }
    auto got = input.read_some(std::span(bytes).subspan(filled));
    if (!got) return read_failure(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  bytes.resize(filled);
  return {};
}

// Whether the stream has ended, read by one byte: reading further could be endless.
std::expected<bool, std::string> at_end(kiv_package::InputStream& input) {
  std::byte beyond{};
  auto got = input.read_some(std::span(&beyond, 1));
  if (!got) return read_failure(got.error());
  return *got == 0;
}

enum class Fill { Short, Exact, Long };

// Reads on until `bytes` holds `size` bytes, and says whether the stream held fewer, exactly
// those, or more (found by one byte beyond them).
std::expected<Fill, std::string> read_whole(kiv_package::InputStream& input, Bytes& bytes, std::uint64_t size) {
  if (auto read = read_until(input, bytes, size); !read) return std::unexpected(read.error());
  if (bytes.size() < size) return Fill::Short;
  if (bytes.size() > size) return Fill::Long;  // what the stream began with can hold more
  const auto ended = at_end(input);
  if (!ended) return std::unexpected(ended.error());
  return *ended ? Fill::Exact : Fill::Long;
}

// `bytes` already holds what the stream began with.
Read read_raw(const kiv_package::Binding& binding, kiv_package::InputStream& input, Bytes bytes) {
  const auto needed = kiv_package::binding_size(binding);
  if (!needed) return std::unexpected(needed.error().message());
  const auto fill = read_whole(input, bytes, *needed);
  if (!fill) return std::unexpected(fill.error());
  if (*fill == Fill::Short) return std::unexpected(kiv_package::check_host_tensor(binding, bytes.size()).error().message());
  if (*fill == Fill::Exact) return bytes;
  return std::unexpected(kiv_package::host_tensor_too_long(binding).message());
}

// The longest .npy header read for `binding`: one of numpy's is a few lines; one for a shape of
// many dimensions takes some 22 bytes for each.
std::uint64_t header_limit(const kiv_package::Binding& binding) {
  return (std::uint64_t{1} << 20) + 32 * std::uint64_t{binding.shape.size()};
}

Read read_npy_stream(const kiv_package::Binding& binding, kiv_package::InputStream& input, Bytes bytes) {
  if (auto read = read_until(input, bytes, kNpyLengthEnd); !read) return std::unexpected(read.error());
  const auto size = npy_header_size(bytes);
  if (!size) return std::unexpected(size.error());
  if (*size > header_limit(binding)) {
    return std::unexpected(fmt::format("the .npy header says it takes {} bytes, more than any numpy writes for "
                                       "this tensor's array",
                                       *size));
  }
  if (auto read = read_until(input, bytes, *size); !read) return std::unexpected(read.error());
  const auto header = read_npy_header(bytes);
  if (!header) return std::unexpected(header.error());
  // The header settles the array before its data is read: so much is read as it declares.
  if (auto fits = kiv_package::check_host_array(binding, header->typestr, header->shape); !fits) {
    return std::unexpected(fits.error().message());
  }
  if (!header->data_size) return std::unexpected(npy_data_mismatch(std::nullopt, std::nullopt));
  if (auto fits = kiv_package::check_host_tensor(binding, *header->data_size); !fits) {
    return std::unexpected(fits.error().message());
  }
  const std::uint64_t declared = *header->data_size;
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header->size));
  const auto fill = read_whole(input, bytes, declared);
  if (!fill) return std::unexpected(fill.error());
  if (*fill == Fill::Short) return std::unexpected(npy_data_mismatch(declared, bytes.size()));
  if (*fill == Fill::Exact) return bytes;
  return std::unexpected(npy_data_mismatch(declared, std::nullopt));
}

}  // namespace

std::expected<std::vector<std::byte>, std::string> read_tensor_stream(const kiv_package::Binding& binding,
                                                                      kiv_package::InputStream& input,
                                                                      TensorFormat format) {
  Bytes start;
  if (format == TensorFormat::ByMagic) {
    if (auto read = read_until(input, start, kNpyMagic.size()); !read) return std::unexpected(read.error());
    const bool npy = start.size() == kNpyMagic.size() && std::memcmp(start.data(), kNpyMagic.data(), kNpyMagic.size()) == 0;
    format = npy ? TensorFormat::Npy : TensorFormat::Raw;
  }
  if (format == TensorFormat::Npy) return read_npy_stream(binding, input, std::move(start));
  return read_raw(binding, input, std::move(start));
}

}  // namespace kivpkg
