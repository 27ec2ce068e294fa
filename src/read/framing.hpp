#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include <capnp/message.h>

#include "kiv_package/error.hpp"
#include "kiv_package/input.hpp"
#include "core/huge_page_buffer.hpp"
#include "read/message_share.hpp"

namespace kiv_package::detail {

// One message in the standard stream framing, held in one buffer.
//
// The buffer is shared: records may keep views into it (`share`), and it lives on after the
// message for as long as they do. `close` ends reading and gives back the pages nobody kept.
class FramedMessage {
 public:
  // Reads the segment table and exactly the segments it declares; never a byte more.
  static std::expected<FramedMessage, PackageError> read(InputStream& input,
                                                         const capnp::ReaderOptions& options);

  capnp::MessageReader& reader() { return *reader_; }
  std::uint64_t total_words() const { return total_words_; }

  MessageShare share() const {
    return {buffer_, std::span<const std::byte>(buffer_->data(), buffer_->size())};
  }

  // Drops the reader and this message's share of the buffer (nothing may be read afterwards).
  // When records still share the buffer, first gives back every whole page of it that holds
  // none of the bytes in `kept`; otherwise the buffer is freed here.
  void close(std::vector<std::span<const std::byte>> kept);

 private:
  std::shared_ptr<HugePageBuffer> buffer_;
  std::vector<kj::ArrayPtr<const capnp::word>> segments_;
  std::unique_ptr<capnp::MessageReader> reader_;
  std::uint64_t total_words_ = 0;
};

}  // namespace kiv_package::detail
