#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <system_error>
#include <vector>

namespace kiv_package::detail {

// Anonymous memory for large buffers (messages, the segment arena).
//
// Faulting in 4 KiB pages dominates the cost of filling a gigabyte buffer, so large buffers are
// advised for transparent huge pages (quietly ignored where they are off), and growth moves page
// tables with mremap instead of copying bytes.
class HugePageBuffer {
 public:
  HugePageBuffer() = default;
  static std::expected<HugePageBuffer, std::error_code> allocate(std::size_t size);
  ~HugePageBuffer();
  HugePageBuffer(HugePageBuffer&& other) noexcept;
  HugePageBuffer& operator=(HugePageBuffer&& other) noexcept;
  HugePageBuffer(const HugePageBuffer&) = delete;
  HugePageBuffer& operator=(const HugePageBuffer&) = delete;

  // Grows (or shrinks) to `size` bytes keeping the contents; the address may change.
  std::expected<void, std::error_code> resize(std::size_t size);

  // Gives back to the system every whole page that holds none of the bytes in `keep` (ranges
  // inside this buffer, in any order, possibly overlapping); those pages read as zero afterwards.
  // Pages that hold any byte of `keep` are left exactly as they are.
  void release_pages_outside(std::vector<std::span<const std::byte>> keep);

  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;     // bytes the caller asked for
  std::size_t mapped_ = 0;   // bytes mapped, a whole number of pages
};

}  // namespace kiv_package::detail
