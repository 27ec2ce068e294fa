// SHA-256 (FIPS 180-4): the padding and the digest here, the compression of whole blocks in one
// of two builds (sha256_blocks.hpp), chosen once per process.

#include "kiv_package/sha256.hpp"

#include <bit>
#include <cstring>

#include "dumps/sha256_blocks.hpp"

namespace kiv_package {

namespace detail {

namespace {

// Both builds share this table: the portable loop indexes it directly, the x86 one reaches it
// through sha256_round_constants().
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Copied with memcpy because the bytes may lie at any alignment. Bytes 01 02 03 04 give 0x01020304
// whatever the host's byte order.
std::uint32_t load_big_endian(const std::byte* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return std::endian::native == std::endian::little ? std::byteswap(word) : word;
}

}  // namespace

const std::uint32_t* sha256_round_constants() { return kRoundConstants; }

// Updates the state in place, so one message can be fed over several calls, as sha256() does. A
// count of 0 changes nothing and never reads the block pointer.
void sha256_blocks_portable(Sha256State& state, const std::byte* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_big_endian(blocks + 4 * i);
    // Each further word needs only earlier ones: w[16] comes from w[0], w[1], w[9] and w[14].
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
      const std::uint32_t choice = (e & f) ^ (~e & g);
      const std::uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
      const std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
      const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
      // The order matters: each variable takes its neighbour's old value before that neighbour is
      // overwritten, and e must use d before d becomes c.
      h = g, g = f, f = e, e = d + t1;
      d = c, c = b, b = a, a = t1 + s0 + majority;
    }
    // The block's result is added to the state it started from, wrapping at 32 bits, and the next
    // block continues from the sum.
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
  }
}

}  // namespace detail

Sha256Digest sha256(std::span<const std::byte> bytes) {
  using Blocks = void (*)(detail::Sha256State&, const std::byte*, std::size_t);
  // Chosen on the first call and kept; the x86 build may run only where the check succeeds.
  static const Blocks compress =
      detail::sha256_x86_available() ? detail::sha256_blocks_x86 : detail::sha256_blocks_portable;

  detail::Sha256State state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const std::size_t whole = bytes.size() / 64;
  // Whole blocks are read straight from the caller's memory; only the remainder is copied.
  compress(state, bytes.data(), whole);

  // The rest, the 0x80 marker and the length in bits fill one block or spill into a second.
  std::byte tail[128] = {};
  const std::size_t rest = bytes.size() % 64;
  // An empty span may have a null pointer, which memcpy does not allow even for a length of 0.
  if (rest > 0) std::memcpy(tail, bytes.data() + whole * 64, rest);
  tail[rest] = std::byte{0x80};
  // With 55 bytes left, the marker and length end exactly at 64; with 56 they need 65, so a second
  // block is used.
  const std::size_t tail_size = rest + 1 + 8 <= 64 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  // The length fills the last eight bytes, lowest byte last: a 3-byte message is 24 bits and ends
  // in 0x18. The bytes between marker and length stay zero.
  for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::byte>(bits >> (8 * i));
  compress(state, tail, tail_size / 64);

  Sha256Digest digest;
  for (int i = 0; i < 8; ++i) {
    // Shifts by 24, 16, 8 and 0 write each word's highest byte first on any host.
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * k));
  }
  return digest;
}

std::string sha256_hex(std::span<const std::byte> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const Sha256Digest digest = sha256(bytes);
  std::string out(2 * digest.size(), '\0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // High half first, so 0xa5 becomes "a5".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace kiv_package
