// What a dump pays per segment byte: the library's SHA-256 (with the x86 SHA extensions when
// the processor has them, and its portable code alone) and base64, against libcrypto's, which
// kivpkg used before, on 64 MiB of random bytes in memory.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "dumps/sha256_blocks.hpp"
#include "kiv_package/base64.hpp"
#include "kiv_package/sha256.hpp"

namespace {

// Times two SHA-256 paths and one base64 encoder against libcrypto's counterparts. The five loops
// read one shared input, built on first use, and each ends in the same step that turns its
// iteration count into a byte rate.
constexpr std::size_t kBytes = std::size_t{64} << 20;

// The fixed seed gives the same input every run; each byte is the low 8 bits of one 64-bit draw.
const std::vector<std::byte>& bytes() {
  static const std::vector<std::byte> data = [] {
    std::vector<std::byte> out(kBytes);
    std::mt19937_64 random(7);
    for (auto& b : out) b = static_cast<std::byte>(random());
    return out;
  }();
  return data;
}

// Call it after the timing loop, when the iteration count is final. It counts input bytes, so
// base64 rates leave out the 4/3 growth of the output.
void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void sha256_library(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kiv_package::sha256(bytes()));
  finish(state);
}

void sha256_portable(benchmark::State& state) {
  for (auto _ : state) {
    kiv_package::detail::Sha256State sums{};
    // Calls the block function directly, on 67,108,864 / 64 = 1,048,576 whole blocks. kBytes must
    // stay a multiple of 64, or the division would drop the tail.
    kiv_package::detail::sha256_blocks_portable(sums, bytes().data(), kBytes / 64);
    benchmark::DoNotOptimize(sums);
  }
  finish(state);
}

void sha256_libcrypto(benchmark::State& state) {
  for (auto _ : state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes().data(), kBytes, digest, &length, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  finish(state);
}

void base64_library(benchmark::State& state) {
  // Allocated once outside the loop, so only encoding into it is timed.
  std::vector<char> out(kiv_package::base64_size(kBytes));
  for (auto _ : state) {
    kiv_package::encode_base64(bytes(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  finish(state);
}

void base64_libcrypto(benchmark::State& state) {
  // The extra byte is for the NUL that EVP_EncodeBlock writes after the text.
  std::vector<unsigned char> out(kiv_package::base64_size(kBytes) + 1);
  for (auto _ : state) {
    // The length parameter is an int: 64 MiB fits, but a kBytes of 2 GiB would not.
    EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes().data()), static_cast<int>(kBytes));
    benchmark::DoNotOptimize(out.data());
  }
  finish(state);
}

BENCHMARK(sha256_library)->Name("sha256/library")->Unit(benchmark::kMillisecond);
BENCHMARK(sha256_portable)->Name("sha256/portable")->Unit(benchmark::kMillisecond);
BENCHMARK(sha256_libcrypto)->Name("sha256/libcrypto")->Unit(benchmark::kMillisecond);
BENCHMARK(base64_library)->Name("base64/library")->Unit(benchmark::kMillisecond);
BENCHMARK(base64_libcrypto)->Name("base64/libcrypto")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
