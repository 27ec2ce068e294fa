/*
 * Writes a whole byte range to a file or standard output and returns the first failed call's errno
 * as a system error code.
 */
#include "kivpkg/support/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kivpkg {
namespace {

std::error_code write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    // write may take fewer bytes than offered, so the next pass offers only the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::error_code write_output_file(const std::string& path, std::span<const std::byte> bytes) {
  if (path == "-") return write_all(STDOUT_FILENO, bytes);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {errno, std::system_category()};
  std::error_code error = write_all(fd, bytes);
  // close can fail after good writes; an earlier write error takes precedence.
  if (::close(fd) != 0 && !error) error = {errno, std::system_category()};
  return error;
}

}  // namespace kivpkg
