#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"

namespace kiv_package {

// A forward-only byte stream a package is read from. Reading never seeks.
class KIV_PACKAGE_API InputStream {
 public:
  virtual ~InputStream() = default;
  // Reads up to `into.size()` bytes; 0 means the stream has ended.
  virtual std::expected<std::size_t, std::error_code> read_some(std::span<std::byte> into) = 0;
  // How many bytes are left, when the stream can tell without reading (regular files, memory).
  // Lets the reader size its buffer once instead of growing it.
  virtual std::optional<std::uint64_t> remaining() const { return std::nullopt; }
};

// A file descriptor: a regular file, a pipe, a socket. Owns the descriptor and closes it.
class KIV_PACKAGE_API FileInput final : public InputStream {
 public:
  explicit FileInput(int fd) : fd_(fd) {}
  // Opens `path` for reading. Fails with an `Io` error that carries the path; a folder is
  // refused with EISDIR.
  [[nodiscard]] static std::expected<std::unique_ptr<FileInput>, PackageError> open(
      const std::filesystem::path& path);
  ~FileInput() override;
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  std::expected<std::size_t, std::error_code> read_some(std::span<std::byte> into) override;
  std::optional<std::uint64_t> remaining() const override;

 private:
  int fd_;
};

// Bytes in memory, either owned or viewed (a viewed buffer must outlive the read). Move-only: a
// copy's view would point into the original's bytes. A move hands the bytes and the position
// over and leaves the source empty.
class KIV_PACKAGE_API MemoryInput final : public InputStream {
 public:
  explicit MemoryInput(std::vector<std::byte> bytes)
      : owned_(std::move(bytes)), bytes_(owned_) {}
  explicit MemoryInput(std::span<const std::byte> bytes) : bytes_(bytes) {}
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;
  // A moved vector keeps its storage, so the view stays on the bytes it now owns.
  MemoryInput(MemoryInput&& other) noexcept
      : owned_(std::move(other.owned_)),
        bytes_(std::exchange(other.bytes_, {})),
        position_(std::exchange(other.position_, 0)) {}
  MemoryInput& operator=(MemoryInput&& other) noexcept {
    owned_ = std::move(other.owned_);
    bytes_ = std::exchange(other.bytes_, {});
    position_ = std::exchange(other.position_, 0);
    return *this;
  }

  std::expected<std::size_t, std::error_code> read_some(std::span<std::byte> into) override;
  std::optional<std::uint64_t> remaining() const override { return bytes_.size() - position_; }
  std::size_t position() const { return position_; }

 private:
  std::vector<std::byte> owned_;
  std::span<const std::byte> bytes_;
  std::size_t position_ = 0;
};

}  // namespace kiv_package
