// The dumps' SHA-256 and base64: the published test vectors, and libcrypto's answers for every
// length around the block and group boundaries, for both compressions of SHA-256 (the portable
// one, and the x86 SHA extensions where this processor has them).

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dumps/sha256_blocks.hpp"
#include "kiv_package/base64.hpp"
#include "kiv_package/sha256.hpp"

namespace kiv_package {
namespace {

std::span<const std::byte> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

std::vector<std::byte> random_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<std::byte> out(size);
  for (auto& b : out) b = static_cast<std::byte>(random());
  return out;
}

std::string libcrypto_sha256_hex(std::span<const std::byte> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

std::string libcrypto_base64(std::span<const std::byte> bytes) {
  std::string out(base64_size(bytes.size()) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string base64_of(std::span<const std::byte> bytes) {
  std::string out(base64_size(bytes.size()), '\0');
  encode_base64(bytes, out.data());
  return out;
}

TEST(Sha256, GivesThePublishedDigests) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(as_bytes(c.text)), c.digest) << c.text.size() << " bytes";
  }
}

// The compression over whole blocks, from the same start, in each build this processor runs;
// sha256() itself uses the x86 one where it can.
TEST(Sha256, BothCompressionsAgreeWithLibcrypto) {
  const std::vector<std::byte> data = random_bytes(64 * 70, 1);
  for (std::size_t blocks : {1, 2, 3, 17, 70}) {
    detail::Sha256State portable = {1, 2, 3, 4, 5, 6, 7, 0xffffffff};
    detail::sha256_blocks_portable(portable, data.data(), blocks);
    if (detail::sha256_x86_available()) {
      detail::Sha256State x86 = {1, 2, 3, 4, 5, 6, 7, 0xffffffff};
      detail::sha256_blocks_x86(x86, data.data(), blocks);
      EXPECT_TRUE(std::ranges::equal(x86, portable)) << blocks << " blocks";
    }
  }
  // And the whole digest, padding included, at every length across the one- and two-block tails.
  for (std::size_t size = 0; size <= 300; ++size) {
    const std::vector<std::byte> bytes = random_bytes(size, static_cast<unsigned>(size));
    EXPECT_EQ(sha256_hex(bytes), libcrypto_sha256_hex(bytes)) << size << " bytes";
  }
  const std::vector<std::byte> large = random_bytes((std::size_t{3} << 20) + 13, 99);
  EXPECT_EQ(sha256_hex(large), libcrypto_sha256_hex(large));
}

TEST(Base64, EncodesThePublishedVectorsAndAgreesWithLibcrypto) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [text, encoded] : vectors) {
    EXPECT_EQ(base64_of(as_bytes(text)), encoded);
    EXPECT_EQ(decode_base64(encoded), std::vector<std::byte>(as_bytes(text).begin(), as_bytes(text).end()));
  }
  for (std::size_t size = 0; size <= 200; ++size) {
    const std::vector<std::byte> bytes = random_bytes(size, static_cast<unsigned>(size) + 1000);
    const std::string encoded = base64_of(bytes);
    EXPECT_EQ(encoded, libcrypto_base64(bytes)) << size << " bytes";
    EXPECT_EQ(decode_base64(encoded), bytes) << size << " bytes";
  }
  // Every byte value, and pieces of whole groups giving the text of the whole.
  const std::vector<std::byte> all = random_bytes(3 * 1000 + 2, 5);
  const std::string whole = base64_of(all);
  const std::string first = base64_of(std::span(all).first(3 * 400));
  const std::string rest = base64_of(std::span(all).subspan(3 * 400));
  EXPECT_EQ(first + rest, whole);
}

TEST(Base64, RefusesAnythingButStandardBase64WithPadding) {
  const struct {
    const char* text;
    std::size_t position;
  } cases[] = {
      {"YWJ", 3},       // not whole groups
      {"YW J", 2},      // a space
      {"Y=Jj", 1},      // padding inside
      {"YW\nJj", 5},    // a line break makes the length wrong
      {"YWJj\nYWJj", 9},
      {"YW-_", 2},      // the URL alphabet
      {"====", 0},
      {"A===", 1},
      {"YWJjZA=A", 6},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().position, c.position) << c.text;
  }
}

}  // namespace
}  // namespace kiv_package
