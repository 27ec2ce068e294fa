#pragma once

// A whole file mapped read-only, for tensors and tile memory dumps that may be large.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <system_error>

namespace kivpkg {

class MappedFile {
 public:
  static std::expected<MappedFile, std::error_code> open(const std::string& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();

  std::span<const std::byte> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const std::byte* data, std::size_t size) : data_(data), size_(size) {}
  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kivpkg
