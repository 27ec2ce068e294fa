#pragma once

// Output gathered into large writes: dumps run to hundreds of megabytes, and a write per field
// would cost more than producing it.

#include <cstddef>
#include <ostream>
#include <string_view>
#include <system_error>
#include <vector>

namespace kivpkg {

class OutputBuffer {
 public:
  using Ch = char;  // lets RapidJSON's Writer use it as its output stream

  explicit OutputBuffer(std::ostream& out, std::size_t capacity = 1 << 16);
  ~OutputBuffer() { Flush(); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void Put(char c) {
    if (end_ == limit_) drain();
    *end_++ = c;
  }
  void append(std::string_view text);
  // Hands everything gathered so far to the stream and flushes it.
  void Flush();
  // True once the stream refused a write; everything after that is dropped, so a reader that
  // went away does not keep a large dump running.
  bool failed() const { return failed_; }
  // The system's reason for the first refused write, as far as the stream left it in errno.
  std::error_code error() const { return error_; }

 private:
  void drain();
  void fail();

  std::ostream& out_;
  std::vector<char> buffer_;
  char* end_;
  char* limit_;
  bool failed_ = false;
  std::error_code error_;
};

}  // namespace kivpkg
