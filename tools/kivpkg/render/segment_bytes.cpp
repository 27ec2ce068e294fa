/*
 * Turns raw bytes into text through libcrypto: a digest comes back whole as a hex string, while
 * base64 goes into an output buffer in pieces of bounded size.
 */
#include "kivpkg/render/segment_bytes.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace kivpkg {

std::string sha256_hex(std::span<const std::byte> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available from libcrypto");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // Two characters per digest byte, high half first: 0xa7 becomes "a7", and the 32 bytes of a
  // SHA-256 become 64 characters.
  std::string out(2 * length, '\0');
  for (unsigned int i = 0; i < length; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xf];
  }
  return out;
}

void append_base64(OutputBuffer& out, std::span<const std::byte> bytes) {
  // Whole groups of three bytes per piece, so only the last piece carries padding.
  constexpr std::size_t kPiece = 3 * 16384;
  // A full piece of 49152 bytes becomes 65536 characters; the one extra place is for the NUL that
  // EVP_EncodeBlock adds and does not count in its result.
  std::array<unsigned char, kPiece / 3 * 4 + 1> encoded;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kPiece);
    const int written = EVP_EncodeBlock(encoded.data(),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(n));
    out.append({reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(written)});
    bytes = bytes.subspan(n);
  }
}

}  // namespace kivpkg
