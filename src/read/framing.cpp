#include "read/framing.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace kiv_package::detail {

namespace {

constexpr std::uint32_t kMaxSegments = 511;
// Without a size hint the buffer starts here and doubles, so a table that declares terabytes
// costs no more memory than the bytes that actually arrive (at most twice that).
constexpr std::size_t kInitialUnknownCapacity = 1u << 20;

CapnpError premature_end() { return {CapnpErrorKind::Failed, "Premature EOF"}; }

CapnpError read_failure(std::error_code error) {
  return {CapnpErrorKind::Failed, "read failed: " + error.message()};
}

std::uint32_t le32(const std::byte* p) {
  return std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8 |
         std::to_integer<std::uint32_t>(p[2]) << 16 | std::to_integer<std::uint32_t>(p[3]) << 24;
}

// Fills `into` completely or reports why not.
std::expected<void, PackageError> read_exactly(InputStream& input, std::span<std::byte> into) {
  while (!into.empty()) {
    auto n = input.read_some(into);
    if (!n) return std::unexpected(read_failure(n.error()));
    if (*n == 0) return std::unexpected(premature_end());
    into = into.subspan(*n);
  }
  return {};
}

}  // namespace

std::expected<FramedMessage, PackageError> FramedMessage::read(InputStream& input,
                                                               const capnp::ReaderOptions& options) {
  std::array<std::byte, 8> first;
  if (auto r = read_exactly(input, first); !r) return std::unexpected(r.error());

  // The count field holds n - 1; n wraps to 0 for the largest value.
  const std::uint32_t segment_count = le32(first.data()) + 1;
  if (segment_count == 0 || segment_count > kMaxSegments) {
    return std::unexpected(CapnpError{CapnpErrorKind::Failed,
                                      "Message has too many segments."});
  }

  // The rest of the table: the other sizes and, when n is even, a padding word never looked at.
  std::array<std::byte, 4 * (kMaxSegments + 1)> table;
  std::memcpy(table.data(), first.data() + 4, 4);
  const std::size_t rest = 8 * (segment_count / 2);
  if (auto r = read_exactly(input, std::span(table).subspan(4, rest)); !r) {
    return std::unexpected(r.error());
  }

  std::vector<std::uint32_t> words(segment_count);
  std::uint64_t total_words = 0;
  for (std::uint32_t i = 0; i < segment_count; ++i) {
    words[i] = le32(table.data() + 4 * i);
    total_words += words[i];
  }
  const std::uint64_t total_bytes = total_words * 8;  // at most 511 * 2^35: no overflow

  // Room for what the stream can still deliver, never more than the table declares.
  std::uint64_t capacity = std::min<std::uint64_t>(total_bytes, kInitialUnknownCapacity);
  if (auto left = input.remaining()) capacity = std::min(total_bytes, *left);
  auto buffer = HugePageBuffer::allocate(capacity);
  if (!buffer) return std::unexpected(read_failure(buffer.error()));

  std::uint64_t filled = 0;
  while (filled < total_bytes) {
    if (filled == buffer->size()) {
      // Only reached without a size hint, or when a file grew: grow by doubling.
      const std::uint64_t grown = std::min(total_bytes, std::max<std::uint64_t>(filled * 2, 8));
      if (auto r = buffer->resize(grown); !r) return std::unexpected(read_failure(r.error()));
    }
    auto n = input.read_some(std::span(buffer->data() + filled, buffer->size() - filled));
    if (!n) return std::unexpected(read_failure(n.error()));
    if (*n == 0) return std::unexpected(premature_end());
    filled += *n;
  }

  FramedMessage message;
  message.buffer_ = std::make_shared<HugePageBuffer>(std::move(*buffer));
  message.total_words_ = total_words;
  message.segments_.reserve(segment_count);
  const auto* base = reinterpret_cast<const capnp::word*>(message.buffer_->data());
  for (std::uint32_t size : words) {
    message.segments_.push_back(kj::arrayPtr(base, size));
    base += size;
  }
  message.reader_ = std::make_unique<capnp::SegmentArrayMessageReader>(
      kj::arrayPtr(message.segments_.data(), message.segments_.size()), options);
  return message;
}

void FramedMessage::close(std::vector<std::span<const std::byte>> kept) {
  reader_.reset();
  segments_.clear();
  // Alone with the buffer, this message frees all of it here.
  if (buffer_.use_count() > 1) buffer_->release_pages_outside(std::move(kept));
  buffer_.reset();
}

}  // namespace kiv_package::detail
