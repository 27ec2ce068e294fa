#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include <capnp/message.h>

#include "kiv_package/error.hpp"
#include "kiv_package/input.hpp"
#include "read/huge_page_buffer.hpp"

namespace kiv_package::detail {

// One message in the standard stream framing, held in one buffer.
class FramedMessage {
 public:
  // Reads the segment table and exactly the segments it declares; never a byte more.
  static std::expected<FramedMessage, PackageError> read(InputStream& input,
                                                         const capnp::ReaderOptions& options);

  capnp::MessageReader& reader() { return *reader_; }
  std::uint64_t total_words() const { return total_words_; }

 private:
  HugePageBuffer buffer_;
  std::vector<kj::ArrayPtr<const capnp::word>> segments_;
  std::unique_ptr<capnp::MessageReader> reader_;
  std::uint64_t total_words_ = 0;
};

}  // namespace kiv_package::detail
