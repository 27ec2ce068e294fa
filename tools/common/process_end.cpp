#include "common/process_end.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace kiv_tools {
namespace {

std::error_code last_error() { return {errno != 0 ? errno : EIO, std::system_category()}; }

// Flushes both streams that write to `fd`; an error is reported only when this flush caused it,
// not when the stream had already failed (its owner reported that).
std::error_code flush(std::ostream& stream, std::FILE* file) {
  const bool was_good = stream.good() && !std::ferror(file);
  errno = 0;
  stream.flush();
  const bool flushed = std::fflush(file) == 0 && stream.good();
  if (was_good && !flushed) return last_error();
  return {};
}

std::error_code close_fd(int fd) {
  // Already closed when the tool started: every write to it failed and was reported then.
  if (::close(fd) != 0 && errno != EBADF) return last_error();
  return {};
}

}  // namespace

std::error_code close_standard_output() {
  const std::error_code flushed = flush(std::cout, stdout);
  const std::error_code closed = close_fd(STDOUT_FILENO);
  return flushed ? flushed : closed;
}

int end_process(int status, int failure_status) {
#ifdef KIV_TOOLS_FULL_TEARDOWN
  // Standard error stays open for what the sanitizers find while everything is destroyed.
  if (status == 0 && flush(std::cerr, stderr)) status = failure_status;
  return status;
#else
  const std::error_code flushed = flush(std::cerr, stderr);
  const std::error_code closed = close_fd(STDERR_FILENO);
  if (status == 0 && (flushed || closed)) status = failure_status;
  ::_exit(status);
#endif
}

}  // namespace kiv_tools
