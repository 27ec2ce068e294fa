/*
 * Gathers appended text in a fixed buffer and hands it to a stream in blocks. The first failed
 * write or flush is recorded, and from then on the text is dropped while append() still runs to
 * its end.
 */
#include "kivpkg/support/output_buffer.hpp"

#include <cerrno>
#include <cstring>

namespace kivpkg {

OutputBuffer::OutputBuffer(std::ostream& out, std::size_t capacity)
    : out_(out), buffer_(capacity), end_(buffer_.data()), limit_(buffer_.data() + capacity) {}

void OutputBuffer::drain() {
  if (!failed_ && end_ != buffer_.data()) {
    // Cleared so that fail() cannot report a stale reason; if the stream sets none, it uses EIO.
    errno = 0;
    out_.write(buffer_.data(), end_ - buffer_.data());
    if (!out_) fail();
  }
  // Emptied even after a failure, since append() needs the room to make progress.
  end_ = buffer_.data();
}

void OutputBuffer::fail() {
  failed_ = true;
  error_ = std::error_code(errno != 0 ? errno : EIO, std::system_category());
}

void OutputBuffer::append(std::string_view text) {
  while (!text.empty()) {
    if (end_ == limit_) drain();
    const std::size_t n = std::min<std::size_t>(text.size(), limit_ - end_);
    std::memcpy(end_, text.data(), n);
    end_ += n;
    text.remove_prefix(n);
  }
}

void OutputBuffer::Flush() {
  drain();
  if (!failed_) {
    errno = 0;
    out_.flush();
    if (!out_) fail();
  }
}

}  // namespace kivpkg
