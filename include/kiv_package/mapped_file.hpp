#pragma once

// A whole file mapped read-only, for tile memory dumps and host tensors that may be large: its
// pages are read when touched, and the system may drop them again, so a mapping costs next to
// nothing until read.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>

#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"

namespace kiv_package {

class KIV_PACKAGE_API MappedFile {
 public:
  // Maps the file `path`. Fails with an `Io` error carrying the path: the system's, EISDIR for a
  // folder, EINVAL for another file that is not a regular one (a device, a pipe) and for a path
  // holding a NUL.
  [[nodiscard]] static std::expected<MappedFile, PackageError> open(const std::filesystem::path& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();

  // The file's bytes; valid while this object is. Empty for an empty file.
  [[nodiscard]] std::span<const std::byte> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const std::byte* data, std::size_t size) : data_(data), size_(size) {}
  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kiv_package
