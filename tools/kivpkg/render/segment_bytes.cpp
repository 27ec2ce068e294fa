#include "kivpkg/render/segment_bytes.hpp"

#include <algorithm>
#include <array>

#include <kiv_package/base64.hpp>

namespace kivpkg {

void append_base64(OutputBuffer& out, std::span<const std::byte> bytes) {
  // Whole groups of three bytes per piece, so only the last piece carries padding.
  constexpr std::size_t kPiece = 3 * 16384;
  std::array<char, kiv_package::base64_size(kPiece)> encoded;
  while (!bytes.empty()) {
    const auto piece = bytes.first(std::min(bytes.size(), kPiece));
    kiv_package::encode_base64(piece, encoded.data());
    out.append({encoded.data(), kiv_package::base64_size(piece.size())});
    bytes = bytes.subspan(piece.size());
  }
}

}  // namespace kivpkg
