#include "kiv_package/input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace kiv_package {

namespace {
std::error_code last_error() { return {errno, std::system_category()}; }
}  // namespace

std::expected<std::unique_ptr<FileInput>, PackageError> FileInput::open(const std::filesystem::path& path) {
  const auto failure = [&](int code) {
    return std::unexpected(PackageError::io(std::error_code(code, std::system_category()), path.string()));
  };
  // The system stops a name at its first NUL and would open some other file.
  if (path.native().find('\0') != std::string::npos) return failure(EINVAL);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  auto input = std::make_unique<FileInput>(fd);
  // A folder opens for reading but its first read fails; say so at once, as the open's fault.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) return failure(EISDIR);
  return input;
}

FileInput::~FileInput() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::error_code> FileInput::read_some(std::span<std::byte> into) {
  for (;;) {
    const ssize_t n = ::read(fd_, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::optional<std::uint64_t> FileInput::remaining() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Asking for the current offset moves nothing.
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0 || position > info.st_size) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size - position);
}

std::expected<std::size_t, std::error_code> MemoryInput::read_some(std::span<std::byte> into) {
  const std::size_t n = std::min(into.size(), bytes_.size() - position_);
  if (n != 0) std::memcpy(into.data(), bytes_.data() + position_, n);
  position_ += n;
  return n;
}

}  // namespace kiv_package
