/*
 * Runs a writer against standard output or a file and turns the final state of the stream into an
 * exit code, with a message on failure.
 */
#include "stream_output.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "command.hpp"

namespace kivpkg {

int stream_output(const std::string& path, const std::function<void(std::ostream&)>& write) {
  if (path == "-") {
    write(std::cout);
    std::cout.flush();
    if (!std::cout) {
      fmt::print(stderr, "kivpkg: standard output: write failed\n");
      return kFailure;
    }
    return kSuccess;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    fmt::print(stderr, "kivpkg: {}: {}\n", path, std::strerror(errno));
    return kFailure;
  }
  // Cleared so that an old error is not blamed for a failed write.
  errno = 0;
  write(out);
  // Closing flushes the last bytes, so only a check after it sees every failure.
  out.close();
  if (!out) {
    const int error = errno;
    fmt::print(stderr, "kivpkg: {}: {}\n", path, error ? std::strerror(error) : "write failed");
    std::error_code ignored;
    // A partial file is removed, but a device or pipe given as the path stays.
    if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::remove(path, ignored);
    return kFailure;
  }
  return kSuccess;
}

}  // namespace kivpkg
