#pragma once

// A trace gathered into large writes: traces run to gigabytes, and a write per event would
// cost more than producing it. Once the stream refuses a write everything after is dropped, so
// a reader that went away does not keep a long trace being written.

#include <algorithm>
#include <cstring>
#include <ostream>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/pending_file.hpp"

namespace kiv_package::detail {

class TraceOutput {
 public:
  explicit TraceOutput(std::ostream& out) : out_(&out), buffer_(kCapacity) {}
  explicit TraceOutput(int fd) : fd_(fd), buffer_(kCapacity) {}
  ~TraceOutput() { flush(); }
  TraceOutput(const TraceOutput&) = delete;
  TraceOutput& operator=(const TraceOutput&) = delete;

  void put(char c) {
    if (used_ == kCapacity) drain();
    buffer_[used_++] = c;
  }
  void append(std::string_view text) {
    while (!text.empty()) {
      if (used_ == kCapacity) drain();
      const std::size_t n = std::min(text.size(), kCapacity - used_);
      std::memcpy(buffer_.data() + used_, text.data(), n);
      used_ += n;
      text.remove_prefix(n);
    }
  }
  void flush() {
    drain();
    if (out_ != nullptr && *out_) out_->flush();
  }
  // The first write a file descriptor refused.
  [[nodiscard]] std::error_code error() const { return error_; }

 private:
  static constexpr std::size_t kCapacity = std::size_t{1} << 16;
  void drain() {
    if (used_ != 0 && out_ != nullptr && *out_) out_->write(buffer_.data(), static_cast<std::streamsize>(used_));
    if (used_ != 0 && out_ == nullptr && !error_) {
      auto written = write_all(fd_, std::as_bytes(std::span(buffer_.data(), used_)));
      if (!written) error_ = written.error();
    }
    used_ = 0;
  }
  std::ostream* out_ = nullptr;
  int fd_ = -1;
  std::error_code error_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace kiv_package::detail
