/*
 * Maps a regular file read-only and unmaps it when its owner is destroyed or assigned over. The
 * descriptor is closed before open() returns, since a mapping does not need it. A null data_ means
 * there is nothing to unmap, which holds for an empty file and for a moved-from object alike.
 */
#include "kivpkg/support/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kivpkg {

std::expected<MappedFile, std::error_code> MappedFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    // Kept before close(), which may overwrite errno.
    const std::error_code error(errno, std::system_category());
    ::close(fd);
    return std::unexpected(error);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::unexpected(std::make_error_code(S_ISDIR(status.st_mode) ? std::errc::is_a_directory
                                                                         : std::errc::invalid_argument));
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  // mmap refuses a length of zero, so an empty file succeeds here with an empty span.
  if (size == 0) {
    ::close(fd);
    return MappedFile(nullptr, 0);
  }
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // Read before close() can change it; it means something only if mmap failed.
  const std::error_code error(errno, std::system_category());
  ::close(fd);
  if (data == MAP_FAILED) return std::unexpected(error);
  return MappedFile(static_cast<const std::byte*>(data), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test, a self-move would unmap the pages it is meant to keep.
  if (this != &other) {
    if (data_) ::munmap(const_cast<std::byte*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<std::byte*>(data_), size_);
}

}  // namespace kivpkg
