#include "core/huge_page_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace kiv_package::detail {

namespace {

constexpr std::size_t kHugePage = 2u << 20;

std::size_t page_size() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

std::size_t page_round(std::size_t size) { return (size + page_size() - 1) / page_size() * page_size(); }

// Huge pages only pay off for buffers of several of them; failure just means no huge pages.
void advise(std::byte* data, std::size_t mapped) {
  if (mapped >= kHugePage) madvise(data, mapped, MADV_HUGEPAGE);
}

}  // namespace

std::expected<HugePageBuffer, std::error_code> HugePageBuffer::allocate(std::size_t size) {
  HugePageBuffer buffer;
  if (auto grown = buffer.resize(size); !grown) return std::unexpected(grown.error());
  return buffer;
}

std::expected<void, std::error_code> HugePageBuffer::resize(std::size_t size) {
  if (size > SIZE_MAX / 2) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  const std::size_t wanted = page_round(size == 0 ? 1 : size);
  if (wanted != mapped_) {
    void* address = data_ == nullptr
                        ? mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                        : mremap(data_, mapped_, wanted, MREMAP_MAYMOVE);
    if (address == MAP_FAILED) return std::unexpected(std::error_code(errno, std::generic_category()));
    data_ = static_cast<std::byte*>(address);
    mapped_ = wanted;
    advise(data_, mapped_);
  }
  size_ = size;
  return {};
}

void HugePageBuffer::release_pages_outside(std::vector<std::span<const std::byte>> keep) {
  if (data_ == nullptr) return;
  std::ranges::sort(keep, {}, [](std::span<const std::byte> range) { return range.data(); });
  const std::size_t page = page_size();
  // Offsets into the mapping; a gap gives back only the pages wholly inside it.
  auto give_back = [&](std::size_t from, std::size_t to) {
    const std::size_t first = (from + page - 1) / page * page;
    const std::size_t last = to / page * page;
    // Failure only means the pages stay; their contents are never looked at again either way.
    if (first < last) madvise(data_ + first, last - first, MADV_DONTNEED);
  };
  const auto base = reinterpret_cast<std::uintptr_t>(data_);
  std::size_t kept_until = 0;  // end of the kept bytes seen so far
  for (std::span<const std::byte> range : keep) {
    const auto begin = reinterpret_cast<std::uintptr_t>(range.data()) - base;
    // Bytes that live elsewhere keep nothing here, and nothing outside the mapping is touched.
    if (range.empty() || begin >= mapped_) continue;
    if (begin > kept_until) give_back(kept_until, begin);
    kept_until = std::max(kept_until, std::min<std::size_t>(begin + range.size(), mapped_));
  }
  give_back(kept_until, mapped_);
}

HugePageBuffer::~HugePageBuffer() {
  if (data_ != nullptr) munmap(data_, mapped_);
}

HugePageBuffer::HugePageBuffer(HugePageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

HugePageBuffer& HugePageBuffer::operator=(HugePageBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

}  // namespace kiv_package::detail
