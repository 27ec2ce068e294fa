/*
 * Runs a writer callback on standard output or on a freshly truncated file and turns the stream's
 * final state into an exit status.
 */
#include "kivpkg/support/stream_output.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"

namespace kivpkg {

int stream_output(const std::string& path, const std::function<void(std::ostream&)>& write) {
  if (path == "-") {
    write(std::cout);
    return finish_output(std::cout);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    report_failure(path, std::strerror(errno));
    return kFailure;
  }
  // Cleared so that a stale value is not reported as the reason for a failed write.
  errno = 0;
  write(out);
  // Closing flushes what the stream still buffers, so the state is tested only afterwards.
  out.close();
  if (!out) {
    const int error = errno;
    report_failure(path, error ? std::strerror(error) : "write failed");
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::remove(path, ignored);
    return kFailure;
  }
  return kSuccess;
}

}  // namespace kivpkg
